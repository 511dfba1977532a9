#pragma once
// The user's settings and their file, settings.json in the application's data folder. Loading
// never fails (defaults and at most one warning); saving replaces the file atomically and
// answers a SettingsError. The file is the pretty JSON form of the record, the pages get the
// compact one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files.hpp"
#include "src/support/json_record.hpp"
#include "src/support/result.hpp"

namespace brivon::settings {

inline constexpr std::string_view FILE_NAME = "settings.json";

class SettingsError {
 public:
  enum class Kind : std::uint8_t { CreateDirectory, Serialize, Write, Replace, KeepUnreadable };

  SettingsError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The failure of the layer below, as text.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // "could not create settings directory: {}", "could not serialize settings: {}",
  // "could not write settings: {}", "could not replace settings file: {}" or
  // "could not keep the unreadable settings file: {}".
  [[nodiscard]] std::string fmt() const;

 private:
  Kind kind_;
  std::string detail_;
};

struct LoadedSettings;

struct Settings {
  // Format version of the file: read and written back, never checked.
  std::uint8_t version = 1;
  bool restore_on_startup = false;
  bool telemetry_enabled = true;
  std::optional<std::string> last_update_toast_version;
  // Last brightness written per monitor id ("ddc:…" / "wmi:…"), in the monitor's own units.
  // std::string orders by unsigned bytes, which is the file's key order.
  std::map<std::string, std::uint16_t> brightness;

  // The settings in the file at `path`: the defaults when it is missing (silently); when it is
  // there but cannot be read or parsed, the defaults with reports off, and one warning. A file
  // that another program holds is tried again for about half a second first.
  [[nodiscard]] static LoadedSettings load(const std::filesystem::path& path);
  [[nodiscard]] static LoadedSettings load(const std::filesystem::path& path, platform::files::FileSystem& files);

  // Writes the whole record to `path` atomically (through "<path>.json.tmp"-style temporary
  // file beside it). Logs nothing.
  [[nodiscard]] static Result<void, SettingsError> save(const std::filesystem::path& path, const Settings& settings);
  [[nodiscard]] static Result<void, SettingsError> save(const std::filesystem::path& path, const Settings& settings,
                                                        platform::files::FileSystem& files);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// What Settings::load found.
struct LoadedSettings {
  Settings settings;
  // The file is there but could not be read or parsed. The user's choices are then unknown:
  // `settings` are the defaults with reports off, which cannot leak, and the file's contents are
  // to be kept (keep_unreadable_file) before the first save replaces them.
  bool unreadable = false;

  friend bool operator==(const LoadedSettings&, const LoadedSettings&) = default;
};

// Where the contents of a settings file that could not be read or parsed are kept:
// "settings.json.unreadable" beside it.
[[nodiscard]] std::filesystem::path unreadable_copy_path(const std::filesystem::path& path);

// Copies the file at `path` to unreadable_copy_path(path), replacing an older copy atomically,
// with the warning "kept the unreadable contents of {} in {}". A file that still cannot be read
// is moved there instead. A file that is gone meanwhile leaves nothing to keep. A file that can
// be neither read nor moved, or a copy that cannot be written, is the error KeepUnreadable: the
// caller must not replace the file then.
[[nodiscard]] Result<void, SettingsError> keep_unreadable_file(const std::filesystem::path& path,
                                                               platform::files::FileSystem& files);

// The record as read from a JSON text, with the file's reading rules.
[[nodiscard]] Result<Settings, support::json::ReadError> parse_settings(std::string_view text);

// Compact JSON: {"version":1,"restore_on_startup":false,...,"brightness":{}}.
[[nodiscard]] std::string settings_to_json(const Settings& settings);

// The file's form: two-space indent, LF line ends, no line end after the closing brace.
[[nodiscard]] std::string settings_to_pretty_json(const Settings& settings);

// The temporary file a save writes before it replaces `path`: the extension becomes "json.tmp".
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& path);

}  // namespace brivon::settings
