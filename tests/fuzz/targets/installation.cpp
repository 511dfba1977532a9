// The installation identity file: whatever it holds, the identity comes back in the
// lower-case hyphenated form, and a file that held an accepted identity is never rewritten.
#include <string>

#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "src/installation.hpp"
#include "src/support/log.hpp"

namespace {

namespace files = brivon::platform::files;

// Serves the input as the file and takes every write without touching the disk.
class InputFile final : public files::FileSystem {
 public:
  explicit InputFile(std::string contents) : contents_(std::move(contents)) {}
  bool written = false;

  files::FileResult<std::string> read_all(const std::filesystem::path&) override { return contents_; }
  files::FileResult<void> create_directories(const std::filesystem::path&) override { return {}; }
  files::FileResult<files::Handle> create_for_write(const std::filesystem::path&) override {
    written = true;
    return files::Handle{1};
  }
  files::FileResult<std::size_t> write(files::Handle, std::string_view bytes) override { return bytes.size(); }
  files::FileResult<void> flush(files::Handle) override { return {}; }
  void close(files::Handle) override {}
  files::FileResult<void> replace(const std::filesystem::path&, const std::filesystem::path&) override { return {}; }
  files::FileResult<void> sync_folder(const std::filesystem::path&) override { return {}; }

 private:
  std::string contents_;
};

bool canonical(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  static const bool quiet = (log::configure(log::Level::Error), true);
  (void)quiet;
  InputFile file{std::string(fuzz::text_of(data, size))};
  auto random = [](std::span<std::uint8_t> out) {
    for (auto& byte : out) byte = 0x5a;
    return true;
  };
  const std::string id = installation::load_or_create_installation_id("/nowhere/installation-id", file, random);
  fuzz::require(canonical(id), "the identity is lower-case hyphenated");
  if (!file.written) {
    // Accepted as it stood: reading it again gives the same identity.
    InputFile again{std::string(fuzz::text_of(data, size))};
    fuzz::require(installation::load_or_create_installation_id("/nowhere/installation-id", again, random) == id,
                  "an accepted identity reads the same every time");
  }
  return 0;
}
