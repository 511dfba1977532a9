#pragma once
// A fresh folder for one test, removed with the object. (These tests link only the platform
// layer, not the program's shared test helpers.)
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace brivon::testing::framework {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivon-fw-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brivon::testing::framework
