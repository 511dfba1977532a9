// The Exec value is read twice by a desktop: first as a key-file string (where a backslash is an
// escape), then split into words (where a double-quoted word keeps everything but `"`, `` ` ``,
// `$` and `\`, which take a backslash) with `%` fields expanded. Every word is therefore quoted
// and escaped at both levels, and a `%` is written as `%%`.
#include "platform/linux/framework/autostart.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <fstream>
#include <optional>
#include <system_error>

namespace brivon::platform::framework::gtk {
namespace {

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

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

// The program an Exec value starts: its first word, found on the search path when it is a bare
// name (as the desktop's launcher does), with symbolic links and "." and ".." resolved.
std::optional<std::filesystem::path> started_program(const std::string& exec) {
  gint count = 0;
  gchar** words = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &count, &words, nullptr)) return std::nullopt;
  std::string program = count > 0 ? words[0] : "";
  g_strfreev(words);
  // A literal percent sign is written doubled; a field code cannot stand in the program's place.
  for (auto at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1)) {
    program.erase(at, 1);
  }
  if (program.empty()) return std::nullopt;
  if (program.find('/') == std::string::npos) {
    gchar* found = g_find_program_in_path(program.c_str());
    if (found == nullptr) return std::nullopt;
    program = found;
    g_free(found);
  }
  return canonical_or_same(program);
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
  // An entry that cannot be read, or that starts another program (a copy elsewhere, an older
  // install), does not start this one.
  bool enabled = false;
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
    gchar* exec = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    const auto program = exec != nullptr ? started_program(exec) : std::nullopt;
    g_free(exec);
    enabled = program && *program == canonical_or_same(entry.executable) && !flag("Hidden", false) &&
              flag("X-GNOME-Autostart-enabled", true);
  } else {
    g_error_free(failure);
  }
  g_key_file_free(keys);
  return enabled;
}

}  // namespace brivon::platform::framework::gtk
