#include "src/settings.hpp"

#include "src/support/atomic_file.hpp"
#include "src/support/json_writer.hpp"
#include "src/support/log.hpp"

namespace brivon::settings {
namespace {

constexpr std::string_view LOG_TARGET = "brivon::settings";

const support::json::Record<Settings>& settings_record() {
  namespace json = support::json;
  static const auto record = json::Record<Settings>("Settings")
                                 .field("version", &Settings::version, json::unsigned_integer<std::uint8_t>())
                                 .field("restore_on_startup", &Settings::restore_on_startup, json::boolean())
                                 .field("telemetry_enabled", &Settings::telemetry_enabled, json::boolean())
                                 .field("last_update_toast_version", &Settings::last_update_toast_version,
                                        json::nullable(json::string()))
                                 .field("brightness", &Settings::brightness,
                                        json::string_map(json::unsigned_integer<std::uint16_t>()));
  return record;
}

std::string to_json(const Settings& settings, support::JsonWriter::Style style) {
  support::JsonWriter writer(style);
  writer.begin_object();
  writer.key("version").number(static_cast<unsigned>(settings.version));
  writer.key("restore_on_startup").boolean(settings.restore_on_startup);
  writer.key("telemetry_enabled").boolean(settings.telemetry_enabled);
  writer.key("last_update_toast_version");
  if (settings.last_update_toast_version) {
    writer.string(*settings.last_update_toast_version);
  } else {
    writer.null();
  }
  writer.key("brightness").begin_object();
  for (const auto& [id, value] : settings.brightness) {
    writer.key(id).number(value);
  }
  writer.end_object();
  writer.end_object();
  return writer.take();
}

}  // namespace

std::string SettingsError::fmt() const {
  switch (kind_) {
    case Kind::CreateDirectory:
      return "could not create settings directory: " + detail_;
    case Kind::Serialize:
      return "could not serialize settings: " + detail_;
    case Kind::Write:
      return "could not write settings: " + detail_;
    case Kind::Replace:
      return "could not replace settings file: " + detail_;
    case Kind::KeepUnreadable:
      return "could not keep the unreadable settings file: " + detail_;
  }
  return detail_;
}

Result<Settings, support::json::ReadError> parse_settings(std::string_view text) {
  return support::json::read_document(text, settings_record());
}

std::string settings_to_json(const Settings& settings) {
  return to_json(settings, support::JsonWriter::Style::Compact);
}

std::string settings_to_pretty_json(const Settings& settings) {
  return to_json(settings, support::JsonWriter::Style::Pretty);
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  auto temporary = path;
  temporary.replace_extension(".json.tmp");
  return temporary;
}

std::filesystem::path unreadable_copy_path(const std::filesystem::path& path) {
  auto copy = path;
  copy += ".unreadable";
  return copy;
}

LoadedSettings Settings::load(const std::filesystem::path& path) {
  return load(path, platform::files::system_file_system());
}

LoadedSettings Settings::load(const std::filesystem::path& path, platform::files::FileSystem& files) {
  LoadedSettings unreadable{.settings = Settings{}, .unreadable = true};
  unreadable.settings.telemetry_enabled = false;
  auto text = support::read_text_file(files, path, support::WhenHeld::Wait);
  if (!text) {
    if (text.error().not_found) return {};
    log::warn(LOG_TARGET, "could not read {}: {}", support::path_text(path), text.error().text);
    return unreadable;
  }
  auto parsed = parse_settings(*text);
  if (!parsed) {
    log::warn(LOG_TARGET, "could not parse {}: {}", support::path_text(path), parsed.error().text());
    return unreadable;
  }
  return {.settings = std::move(*parsed), .unreadable = false};
}

Result<void, SettingsError> keep_unreadable_file(const std::filesystem::path& path, platform::files::FileSystem& files) {
  const auto copy = unreadable_copy_path(path);
  auto bytes = support::read_file(files, path, support::WhenHeld::Wait);
  if (bytes) {
    auto temporary = copy;
    temporary += ".tmp";
    if (auto written = support::write_file_atomically(files, copy, temporary, *bytes); !written) {
      return std::unexpected(SettingsError(SettingsError::Kind::KeepUnreadable, std::move(written.error().text)));
    }
  } else if (bytes.error().kind == platform::files::FileError::Kind::NotFound) {
    return {};
  } else if (!files.replace(path, copy)) {
    // A file that may not be read can often still be moved: the folder decides that, not the file.
    return std::unexpected(SettingsError(SettingsError::Kind::KeepUnreadable, support::file_error_text(bytes.error())));
  }
  log::warn(LOG_TARGET, "kept the unreadable contents of {} in {}", support::path_text(path), support::path_text(copy));
  return {};
}

Result<void, SettingsError> Settings::save(const std::filesystem::path& path, const Settings& settings) {
  return save(path, settings, platform::files::system_file_system());
}

Result<void, SettingsError> Settings::save(const std::filesystem::path& path, const Settings& settings,
                                           platform::files::FileSystem& files) {
  const auto text = settings_to_pretty_json(settings);
  auto written = support::write_file_atomically(files, path, temporary_path(path), text);
  if (!written) {
    using Step = support::WriteFailure::Step;
    const auto kind = written.error().step == Step::CreateDirectory ? SettingsError::Kind::CreateDirectory
                      : written.error().step == Step::Write         ? SettingsError::Kind::Write
                                                                    : SettingsError::Kind::Replace;
    return std::unexpected(SettingsError(kind, std::move(written.error().text)));
  }
  return {};
}

}  // namespace brivon::settings
