// The Exec value is read twice by a desktop: first as a key-file string (where a backslash is an
// escape), then split into words (where a double-quoted word keeps everything but `"`, `` ` ``,
// `$` and `\`, which take a backslash) with `%` fields expanded. Every word is therefore quoted
// and escaped at both levels, and a `%` is written as `%%`.
#include "platform/linux/framework/autostart.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <fstream>
#include <system_error>

namespace brivon::platform::framework::gtk {
namespace {

std::string exec_word(const std::string& word) {
  std::string quoted = "\"";
  for (char c : word) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += '\\';
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  // The key-file level: a backslash stands for itself only when doubled; line breaks are escaped.
  std::string stored;
  for (char c : quoted) {
    if (c == '\\') {
      stored += "\\\\";
    } else if (c == '\n') {
      stored += "\\n";
    } else if (c == '\r') {
      stored += "\\r";
    } else {
      stored += c;
    }
  }
  return stored;
}

std::string single_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string desktop_entry_text(const AutostartEntry& entry) {
  std::string exec = exec_word(entry.executable);
  for (const auto& arg : entry.args) exec += " " + exec_word(arg);
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\nStartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      single_line(entry.name), exec);
}

FwStatus enable_autostart(const AutostartEntry& entry) {
  std::error_code error;
  std::filesystem::create_directories(entry.file.parent_path(), error);
  if (error)
    return std::unexpected(fmt::format("could not create {}: {}", entry.file.parent_path().string(), error.message()));
  auto temporary = entry.file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << desktop_entry_text(entry);
    out.flush();
    if (!out) return std::unexpected(fmt::format("could not write {}", temporary.string()));
  }
  std::filesystem::rename(temporary, entry.file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return std::unexpected(fmt::format("could not write {}: {}", entry.file.string(), error.message()));
  }
  return {};
}

FwStatus disable_autostart(const AutostartEntry& entry) {
  std::error_code error;
  std::filesystem::remove(entry.file, error);
  if (error) return std::unexpected(fmt::format("could not remove {}: {}", entry.file.string(), error.message()));
  return {};
}

FwResult<bool> autostart_enabled(const AutostartEntry& entry) {
  std::error_code error;
  if (!std::filesystem::exists(entry.file, error)) {
    if (error) return std::unexpected(fmt::format("could not read {}: {}", entry.file.string(), error.message()));
    return false;
  }
  GKeyFile* keys = g_key_file_new();
  GError* failure = nullptr;
  bool enabled = true;
  if (g_key_file_load_from_file(keys, entry.file.c_str(), G_KEY_FILE_NONE, &failure)) {
    auto flag = [keys](const char* key, bool fallback) {
      GError* missing = nullptr;
      gboolean value = g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, &missing);
      if (missing) {
        g_error_free(missing);
        return fallback;
      }
      return value != FALSE;
    };
    enabled = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  } else {
    g_error_free(failure);
  }
  g_key_file_free(keys);
  return enabled;
}

}  // namespace brivon::platform::framework::gtk
