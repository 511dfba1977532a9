#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brivon::platform::known_folders {
namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::unexpected(std::string("could not determine the home folder"));
}

std::expected<std::filesystem::path, std::string> data_home() {
  // The XDG base directory rules: a relative value is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  auto home = home_dir();
  if (!home) {
    return home;
  }
  return *home / ".local" / "share";
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data() {
  return data_home();
}

std::expected<std::filesystem::path, std::string> app_log_dir(std::string_view identifier) {
  auto base = data_home();
  if (!base) {
    return base;
  }
  return *base / std::string(identifier) / "logs";
}

}  // namespace brivon::platform::known_folders
