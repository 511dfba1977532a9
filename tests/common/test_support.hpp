#pragma once
// Helpers shared by the test areas.
#include <filesystem>
#include <string>
#include <vector>

#include "src/support/log.hpp"

namespace brivon::testing {

// A fresh empty folder under the system's temporary folder, removed again with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The records a capture holds, as "LEVEL target: text" lines, for readable assertions.
[[nodiscard]] std::vector<std::string> log_lines(const log::LogCapture& capture);

}  // namespace brivon::testing
