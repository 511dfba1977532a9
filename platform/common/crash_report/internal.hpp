#pragma once
// Pieces of the crash-report client shared by its files: wire serialization, rate limits, the
// sending worker and the crash handlers of each system.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/crash_report.hpp"

namespace brivon::platform::crash_report::detail {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart as Unicode recommends. Texts from outside (exception messages, module names, system
// descriptions) may be in a legacy code page; one stray byte would make the whole envelope
// invalid JSON and the report would be lost.
[[nodiscard]] std::string valid_utf8(std::string_view text);
// Writes the text as a JSON string (or key), made valid UTF-8 first.
void write_text(JsonWriter& w, std::string_view text);
// Writes a raw JSON value, made valid UTF-8 first.
void write_raw(JsonWriter& w, std::string_view json, rapidjson::Type type);

// RFC 3339 in UTC with milliseconds, as "2026-01-05T10:00:00.250Z".
[[nodiscard]] std::string rfc3339(std::chrono::system_clock::time_point time);
[[nodiscard]] double epoch_seconds(std::chrono::system_clock::time_point time);

struct Session {
  std::string sid;
  std::string did;
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::time_point started_monotonic;
  std::string status = "ok";
  std::uint32_t errors = 0;
};

// The state of the session at one update. Its "init" is decided only when the envelope leaves:
// true until an envelope that carried it was accepted by the receiver, since the service counts
// sessions by that flag and an update that was dropped, limited or refused was never counted.
struct SessionUpdate {
  Session session;
  std::chrono::system_clock::time_point timestamp;
  std::optional<double> duration;
};

// One envelope item: its rate-limit category and its header line and payload, ready to send;
// a session update is written when it leaves.
struct Item {
  std::string category;
  std::string text;
  std::optional<SessionUpdate> session;
};

// An envelope waiting to be sent; the header gets its "sent_at" when it leaves.
struct Envelope {
  std::string event_id;     // empty for envelopes without an event or transaction
  std::string trace_json;   // the "trace" header object, empty when absent
  std::vector<Item> items;
};

[[nodiscard]] std::string event_payload(const Event& event);
[[nodiscard]] Item event_item(const Event& event);
[[nodiscard]] Item session_item(const Session& session, std::chrono::system_clock::time_point now,
                                std::optional<double> duration);
[[nodiscard]] std::string session_item_text(const SessionUpdate& update, bool init, const std::string& release,
                                            const std::string& environment);
// The envelope's text from its header and the texts of the items that leave.
[[nodiscard]] std::string envelope_text(const Envelope& envelope, std::chrono::system_clock::time_point sent_at,
                                        const std::vector<std::string>& item_texts);

// Per-category sending deadlines from X-Sentry-Rate-Limits and Retry-After.
class RateLimits {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Applies a response's headers (either may be absent) at time `now`.
  void update(int status, const std::optional<std::string>& rate_limits, const std::optional<std::string>& retry_after,
              Time now, std::chrono::system_clock::time_point wall_now);
  [[nodiscard]] bool limited(std::string_view category, Time now) const;

 private:
  void limit(const std::string& category, Time until);
  std::map<std::string, Time> until_;  // "" stands for every category
};

// A crash path ends the process within CRASH_DEADLINE of arming the watchdog, whatever it is
// stuck on (a lock the crashing thread holds, the loader's lock, a receiver that never
// answers). The report has all of it but CRASH_END_MARGIN, which the crash path keeps for its
// own end (a filter installed before ours, the signal's default action).
inline constexpr std::chrono::milliseconds CRASH_DEADLINE{5000};
inline constexpr std::chrono::milliseconds CRASH_END_MARGIN{500};
// The crash's deadline, the one instant that the watchdog and the report's wait both count to:
// CRASH_DEADLINE after the process's first call (the arming of the watchdog), the same for
// every later call. Safe in a signal handler.
std::chrono::steady_clock::time_point crash_deadline();
// What the watchdog ends the process with: the fatal signal on Linux, the exit code (the
// exception code) on Windows. ABORT_CRASH_CODE stands for std::abort.
#ifdef _WIN32
inline constexpr unsigned ABORT_CRASH_CODE = 3;
#else
inline constexpr unsigned ABORT_CRASH_CODE = 6;  // SIGABRT
#endif
// Starts the watchdog's count; only the first call of a process counts. Safe in a signal
// handler. The watchdog is started with the system crash handlers.
void arm_crash_watchdog(unsigned code);

// The crash tests' way to see the watchdog's fallback: the watchdog thread of the next
// install_system_crash_handlers does not start, as if the system had refused it.
void refuse_watchdog_thread();

#ifdef _WIN32
// The crash tests' way to see that the watchdog's fallback timer still holds its bound after it
// has run many times (as after weeks of uptime): how often it runs before a crash.
void set_fallback_timer_period(std::chrono::milliseconds period);

// Ends the process at once with `code`, running nothing of the C runtime's (which could show
// a box): the end of a crash path once its report is done.
[[noreturn]] void end_process(unsigned code);
#endif

// Runs `body` holding every lock of the client (the process-wide ones and the running client's
// queue and session locks), as a crash inside the client's own work would: the crash tests'
// way to crash with them held.
void run_holding_client_locks(const std::function<void()>& body);

// The modules the addresses point into, once each, in the order first met.
[[nodiscard]] std::vector<DebugImage> debug_images_for(const std::vector<std::uint64_t>& addresses);
// The debug id of an ELF build id: its first 16 bytes (zero-padded) as a little-endian GUID.
[[nodiscard]] std::string elf_debug_id(std::string_view build_id);
[[nodiscard]] std::string hex_bytes(std::string_view bytes);

// Frames of the calling thread's stack, caller first; `skip` innermost frames left out.
[[nodiscard]] Stacktrace capture_current_stack(int skip);
// The system's fatal-error hooks (signals on Linux, the unhandled-exception filter on Windows).
void install_system_crash_handlers();
void remove_system_crash_handlers();

}  // namespace brivon::platform::crash_report::detail
