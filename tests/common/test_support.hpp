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

// Why a test of full Unicode lower-casing or of international domain names is skipped: the system
// has no ICU for them (Windows before 10 version 1703, and Wine, have none). Linux always has it.
inline constexpr const char* NO_ICU_REASON =
    "this system has no ICU (no icu.dll or icuuc.dll): no full Unicode lower-casing or UTS #46 here";

// The records a capture holds, as "LEVEL target: text" lines, for readable assertions.
[[nodiscard]] std::vector<std::string> log_lines(const log::LogCapture& capture);

}  // namespace brivon::testing
