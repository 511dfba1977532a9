/*
 * Sends log records to one process-wide Sink, reached through sink() and guarded by its mutex,
 * which holds the log file, its tracked size and an optional LogCapture. configure sets the level
 * and reopens the file. write filters by level, then either stores the record in the capture or
 * formats one line for standard output and the file. The file size is tracked in memory: its size
 * at opening plus each written line.
 */
#include "src/support/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace brivon::log {
namespace {

struct Sink {
  std::mutex mutex;
  std::filesystem::path file_path;
  std::ofstream file;
  std::uintmax_t file_size = 0;
  LogCapture* capture = nullptr;
};

Sink& sink() {
  // Function-local static, built on first use and shared by all threads.
  static Sink instance;
  return instance;
}

// Kept outside the mutex so enabled() can filter without locking; it is read and written alone and
// guards no other data.
std::atomic<Level> current_level{Level::Info};

std::string format_line(std::string_view target, Level level, std::string_view text) {
  // Whole seconds from system_clock (UTC), giving lines of the form
  // "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] text" ending in LF.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{now - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), target, level_name(level), text);
}

// Opens the log file for appending; a file that is already full is started afresh.
void open_file(Sink& s) {
  std::error_code ec;
  // A missing file gives an error code. The size then counts as zero, and the open below creates
  // the file.
  s.file_size = std::filesystem::file_size(s.file_path, ec);
  if (ec) {
    s.file_size = 0;
  }
  // A file already at 40,000 bytes or more is truncated on open instead of appended to.
  const auto mode = s.file_size >= MAX_FILE_SIZE ? std::ios::trunc : std::ios::app;
  if (s.file_size >= MAX_FILE_SIZE) {
    s.file_size = 0;
  }
  s.file.open(s.file_path, std::ios::binary | std::ios::out | mode);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as one cast from a number.
  return "INFO";
}

void configure(Level level, const std::filesystem::path& folder) {
  current_level.store(level, std::memory_order_relaxed);
  Sink& s = sink();
  const std::lock_guard hold(s.mutex);
  // Closing first means a call with an empty folder leaves only standard output.
  s.file.close();
  s.file_path.clear();
  if (folder.empty()) {
    return;
  }
  std::error_code ec;
  // The error is not acted on here. If the folder cannot be made, the open fails and writes_file
  // answers false.
  std::filesystem::create_directories(folder, ec);
  s.file_path = folder / FILE_NAME;
  open_file(s);
}

bool writes_file() {
  Sink& s = sink();
  const std::lock_guard hold(s.mutex);
  return s.file.is_open();
}

bool enabled(Level level) {
  // Lower numbers are more severe. At level Info (3), Error (1), Warn (2) and Info pass, while
  // Debug (4) is dropped.
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(current_level.load(std::memory_order_relaxed));
}

void write(std::string_view target, Level level, std::string_view text) {
  if (!enabled(level)) {
    return;
  }
  Sink& s = sink();
  const std::lock_guard hold(s.mutex);
  // A capture takes the record in place of both standard output and the file.
  if (s.capture != nullptr) {
    const std::lock_guard capture_hold(s.capture->mutex_);
    s.capture->records_.push_back(Record{std::string(target), level, std::string(text)});
    return;
  }
  const std::string line = format_line(target, level, text);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (!s.file.is_open()) {
    return;
  }
  // At 39,990 bytes, a 20-byte line truncates the file first and leaves its size at 20. The size >
  // 0 test keeps a single overlong line from truncating an already empty file.
  if (s.file_size > 0 && s.file_size + line.size() > MAX_FILE_SIZE) {
    // Keep only the newest file: the full one is replaced by a fresh one.
    s.file.close();
    s.file.open(s.file_path, std::ios::binary | std::ios::out | std::ios::trunc);
    s.file_size = 0;
  }
  s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
  s.file.flush();
  s.file_size += line.size();
}

LogCapture::LogCapture() {
  Sink& s = sink();
  const std::lock_guard hold(s.mutex);
  // Replaces any earlier capture. The destructor clears the slot only while it still points here,
  // so destroying an older capture leaves a newer one hooked.
  s.capture = this;
}

LogCapture::~LogCapture() {
  Sink& s = sink();
  const std::lock_guard hold(s.mutex);
  if (s.capture == this) {
    s.capture = nullptr;
  }
}

std::vector<Record> LogCapture::records() const {
  const std::lock_guard hold(mutex_);
  // A copy taken under the capture's lock, since write may append from other threads.
  return records_;
}

void LogCapture::clear() {
  const std::lock_guard hold(mutex_);
  records_.clear();
}

}  // namespace brivon::log
