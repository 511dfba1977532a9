#include "platform/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace brivon::platform::known_folders {
namespace {

std::expected<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr)) {
    CoTaskMemFree(raw);
    const auto code = static_cast<std::uint32_t>(hr);
    const auto message = system_error::windows_message(code);
    return std::unexpected(message ? fmt::format("{} (0x{:08X})", *message, code) : fmt::format("0x{:08X}", code));
  }
  std::filesystem::path path(raw);
  CoTaskMemFree(raw);
  return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::expected<std::filesystem::path, std::string> app_log_dir(std::string_view identifier) {
  auto base = known_folder(FOLDERID_LocalAppData);
  if (!base) {
    return base;
  }
  return *base / std::filesystem::path(std::u8string(identifier.begin(), identifier.end())) / "logs";
}

}  // namespace brivon::platform::known_folders
