// Costs of the settings file: an atomic save of a record with 64 saved brightness values against
// a bare write + fsync + rename of the same bytes in the same folder, with and without the fsync
// of the folder that the save adds to make the rename durable; and a load of that file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "src/settings.hpp"

namespace {

using brivon::settings::Settings;

Settings record_with_64_entries() {
  Settings s;
  s.restore_on_startup = true;
  s.last_update_toast_version = "0.3.0";
  for (int i = 0; i < 64; ++i) {
    s.brightness[fmt::format("{}:{:016x}", i % 4 == 0 ? "wmi" : "ddc", 0x9e3779b97f4a7c15ull * static_cast<unsigned>(i + 1))] =
        static_cast<std::uint16_t>(i * 997 % 101);
  }
  return s;
}

class Folder {
 public:
  Folder() : path_(std::filesystem::temp_directory_path() / fmt::format("brivon-bench-{}", std::random_device{}())) {
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_SettingsSave64(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path() / "settings.json";
  const auto settings = record_with_64_entries();
  for (auto _ : state) {
    if (!Settings::save(path, settings)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * brivon::settings::settings_to_pretty_json(settings).size()));
}
BENCHMARK(BM_SettingsSave64)->UseRealTime();

// open, write, fsync, close, rename: nothing more.
void BM_BareWriteFsyncRename64(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path() / "settings.json";
  const auto temporary = folder.path() / "settings.json.tmp";
  const auto text = brivon::settings::settings_to_pretty_json(record_with_64_entries());
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
      state.SkipWithError("bare write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareWriteFsyncRename64)->UseRealTime();

// The same plus the fsync of the folder after the rename, which the save does as well: the
// like-for-like comparison.
void BM_BareWriteFsyncRenameFsyncFolder64(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path() / "settings.json";
  const auto temporary = folder.path() / "settings.json.tmp";
  const auto text = brivon::settings::settings_to_pretty_json(record_with_64_entries());
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
      state.SkipWithError("bare write failed");
      break;
    }
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
      state.SkipWithError("folder fsync failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareWriteFsyncRenameFsyncFolder64)->UseRealTime();

void BM_SettingsLoad64(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path() / "settings.json";
  const auto settings = record_with_64_entries();
  if (!Settings::save(path, settings)) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    auto loaded = Settings::load(path);
    if (loaded.settings.brightness.size() != 64) {
      state.SkipWithError("load gave defaults");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_SettingsLoad64);

// The parse alone, without the file read.
void BM_SettingsParse64(benchmark::State& state) {
  const auto text = brivon::settings::settings_to_pretty_json(record_with_64_entries());
  for (auto _ : state) {
    benchmark::DoNotOptimize(brivon::settings::parse_settings(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SettingsParse64);

}  // namespace
