#include "tests/common/test_support.hpp"

#include <atomic>
#include <random>

#include <fmt/format.h>

namespace brivon::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          fmt::format("brivon-test-{}-{}", seed(), counter.fetch_add(1));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> log_lines(const log::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) {
    lines.push_back(fmt::format("{} {}: {}", log::level_name(r.level), r.target, r.text));
  }
  return lines;
}

}  // namespace brivon::testing
