#pragma once
// The program's logger. Each record has a target (the module path, as "brivon::monitor"), a
// level and a text. Records at or above the configured level go to standard output and, once a
// log folder is set, to a log file there that is limited to 40,000 bytes; when it is full it is
// replaced by a new one, so only the newest file remains. Tests capture records with LogCapture.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace brivon::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view level_name(Level level);

struct Record {
  std::string target;
  Level level;
  std::string text;
  friend bool operator==(const Record&, const Record&) = default;
};

inline constexpr std::uintmax_t MAX_FILE_SIZE = 40'000;
inline constexpr std::string_view FILE_NAME = "Brivon.log";

// Sets the level (records below it are dropped) and, when `folder` is not empty, starts writing
// the file there. Standard output is always written.
void configure(Level level, const std::filesystem::path& folder = {});

// Whether records also go to a log file (a folder was configured and the file could be opened).
[[nodiscard]] bool writes_file();

// Whether a record of this level would be written.
[[nodiscard]] bool enabled(Level level);

void write(std::string_view target, Level level, std::string_view text);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Error)) write(target, Level::Error, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Warn)) write(target, Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info)) write(target, Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug)) write(target, Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}

// While alive, keeps a copy of every record that passes the level filter (and silences standard
// output). One capture at a time; records from every thread are kept.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<Record> records() const;
  void clear();

 private:
  friend void write(std::string_view, Level, std::string_view);
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace brivon::log
