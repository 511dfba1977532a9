#pragma once
// Our client of the crash-report service's envelope protocol: DSN parsing, the process-wide
// scope user, one running client kept alive by a guard, transactions, error events passed
// through a before-send hook, counter metrics, one application-mode session per run and the
// capture of crashes. Everything is sent from a background thread through a bounded queue, a
// crash's report from a thread and a connection kept for it; no call here waits for the network
// (but the capture of a crash, which waits for its report).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivon::platform::crash_report {

// {scheme}://{public_key}[:{secret_key}]@{host}[:{port}][/{path}]/{project_id}
struct Dsn {
  std::string scheme;      // "http" or "https"
  std::string public_key;
  std::string secret_key;  // empty when the DSN has none
  std::string host;        // IPv6 literals keep their brackets
  std::string port;        // empty when the DSN has none
  std::string path;        // prefix before the project id, without leading or trailing slash
  std::string project_id;
  std::string org_id;      // the digits of a host "o{digits}.…", empty for any other host

  // {scheme}://{host}[:{port}][/{path}]/api/{project_id}/envelope/
  [[nodiscard]] std::string envelope_url() const;
  // "Sentry sentry_version=7, sentry_key=..., sentry_client=..."
  [[nodiscard]] std::string auth_header() const;
};

[[nodiscard]] std::expected<Dsn, std::string> parse_dsn(std::string_view text);

inline constexpr std::string_view SDK_NAME = "brivon.native";
inline constexpr std::string_view SDK_VERSION = "0.1.0";

struct User {
  std::string id;
  std::string email;
  std::string username;
  std::string ip_address;
  // Any other user field, by key, as raw JSON values.
  std::map<std::string, std::string> other;
  friend bool operator==(const User&, const User&) = default;
};

// The user of the process-wide scope; the client adds it to the session it opens and to every
// event and transaction it sends.
void set_report_user(User user);
[[nodiscard]] std::optional<User> report_user();

enum class Level : std::uint8_t { Debug, Info, Warning, Error, Fatal };
[[nodiscard]] std::string_view level_name(Level level);

struct Frame {
  std::string function;
  std::string filename;
  std::string abs_path;
  std::string module;
  std::string package;
  std::string instruction_addr;  // "0x..." for native frames
  std::optional<std::uint32_t> lineno;
  std::map<std::string, std::string> vars;  // local variables, as text
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Stacktrace {
  std::vector<Frame> frames;  // caller first, the crashing frame last
  friend bool operator==(const Stacktrace&, const Stacktrace&) = default;
};

struct Mechanism {
  std::string type = "generic";
  std::optional<bool> handled;
  std::optional<bool> synthetic;
  friend bool operator==(const Mechanism&, const Mechanism&) = default;
};

struct ExceptionValue {
  std::string type;
  std::string value;
  std::string module;
  std::optional<std::uint64_t> thread_id;
  std::optional<Mechanism> mechanism;
  std::optional<Stacktrace> stacktrace;
  std::optional<Stacktrace> raw_stacktrace;
};

struct ThreadInfo {
  std::uint64_t id = 0;
  std::string name;
  bool crashed = false;
  bool current = false;
  std::optional<Stacktrace> stacktrace;
  std::optional<Stacktrace> raw_stacktrace;
};

// A loaded module that native frames point into, as the service needs it to symbolicate them.
struct DebugImage {
  std::string type;          // "elf" or "pe"
  std::string code_file;     // the module's file name, never its folder (which may carry the user's name)
  std::uint64_t image_addr = 0;
  std::uint64_t image_size = 0;
  std::string code_id;       // ELF: the build id in hex; PE: time stamp and image size
  std::string debug_id;      // ELF: the build id as a GUID; PE: the CodeView GUID and age
  std::string debug_file;    // PE: the file name of the CodeView record's PDB
  friend bool operator==(const DebugImage&, const DebugImage&) = default;
};

struct TemplateInfo {
  std::string filename;
  std::string abs_path;
  std::uint32_t lineno = 0;
  std::string context_line;
};

// One error or message event. Interfaces the client itself never fills (request, breadcrumbs,
// extra data, contexts) are kept as raw JSON so that whatever produced them can be carried or
// cleared unchanged.
struct Event {
  std::string event_id;  // 32 lower-case hex digits
  std::chrono::system_clock::time_point timestamp;
  Level level = Level::Error;
  std::string platform = "native";
  std::string message;  // empty: no message
  std::string release;
  std::string environment;
  std::string server_name;
  std::optional<User> user;
  std::optional<std::string> request;               // raw JSON object
  std::vector<std::string> breadcrumbs;             // raw JSON objects, oldest first
  std::map<std::string, std::string> extra;         // key -> raw JSON value
  std::map<std::string, std::string> contexts;      // key -> raw JSON object
  std::map<std::string, std::string> tags;
  std::optional<TemplateInfo> template_info;
  std::optional<Stacktrace> stacktrace;
  std::vector<ExceptionValue> exceptions;  // root cause first
  std::vector<ThreadInfo> threads;
  std::vector<std::string> fingerprint;
  // Filled by the client for the modules that frames with an instruction address point into.
  std::vector<DebugImage> debug_images;
};

using BeforeSend = std::function<std::optional<Event>(Event)>;

// What a client is started with. The sources of time and chance are injectable so that the
// wire format and the sampling can be checked exactly.
struct ClientOptions {
  Dsn dsn;
  std::string release;
  std::string environment = "production";
  double sample_rate = 1.0;
  double traces_sample_rate = 0.0;
  std::size_t max_breadcrumbs = 100;
  bool send_default_pii = false;
  bool auto_session_tracking = true;
  BeforeSend before_send;
  // Consulted before a session update leaves the client; when it answers false the update is
  // not sent. Unset: always allowed.
  std::function<bool()> session_updates_allowed;

  // Defaults: the system clocks, the system's random source, the HTTPS transport.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock;
  std::function<double()> sample_random;  // uniform in [0, 1)
  std::function<std::string()> new_uuid;  // 32 lower-case hex digits
  std::size_t queue_capacity = 64;
  std::size_t metric_batch_size = 100;
  std::chrono::milliseconds metric_flush_interval{5000};
  std::chrono::milliseconds request_timeout{15000};
  // What the queue gets when the guard is destroyed (the program's quit). A crash's report is not
  // bound by it: it has the crash's own time (capture_crash).
  std::chrono::milliseconds shutdown_timeout{2000};
  // Terminate handler and fatal signals (Linux) or unhandled exceptions and abort (Windows).
  bool capture_crashes = true;
  // Tests only: a CA certificate file trusted besides the system store.
  std::filesystem::path extra_ca_file;
};

// Keeps the started client running. Destroying it closes the run's session (sending its
// closing update when allowed), sends what is queued within the shutdown timeout and stops the
// client.
class ClientGuard {
 public:
  ClientGuard() = default;
  ClientGuard(ClientGuard&& other) noexcept;
  ClientGuard& operator=(ClientGuard&& other) noexcept;
  ClientGuard(const ClientGuard&) = delete;
  ClientGuard& operator=(const ClientGuard&) = delete;
  ~ClientGuard();

  [[nodiscard]] bool active() const { return client_ != nullptr; }
  // Waits until everything queued so far (pending metrics included) was sent or dropped, at
  // most `timeout`. True when the queue ran empty in time.
  bool flush(std::chrono::milliseconds timeout) const;

  struct Client;

 private:
  friend ClientGuard start_client(ClientOptions options);
  explicit ClientGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  void shut_down();
  std::shared_ptr<Client> client_;
};

// Starts the process-wide client (replacing one that runs) and opens its session when
// automatic session tracking is on; nothing is sent at start.
[[nodiscard]] ClientGuard start_client(ClientOptions options);

// A fresh event: new event id, the current time, level error.
[[nodiscard]] Event new_event();

// Runs the before-send hook and queues what it returns, with the session's state when the
// event counts as an error. Answers the event id, empty when nothing was queued.
std::string capture_event(Event event);

// A started trace. Destroying it without finish() discards it.
class Transaction {
 public:
  Transaction();
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  [[nodiscard]] bool sampled() const;
  void set_tag(std::string key, std::string value);
  // The trace's status, one of the protocol's span status words; "ok" unless set.
  void set_status(std::string status);
  // Ends the trace; the client sends it when it was sampled. Transactions skip the before-send
  // hook.
  void finish();

  struct State;

 private:
  friend Transaction start_transaction(std::string name, std::string operation);
  explicit Transaction(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts a transaction; the client samples it here at its traces sample rate. Without a
// running client the transaction is unsampled.
[[nodiscard]] Transaction start_transaction(std::string name, std::string operation);

// One counter metric with text attributes, batched by the client.
void capture_counter(std::string name, double value, std::vector<std::pair<std::string, std::string>> attributes);

// Builds and sends the event of a crash (an exception that reached std::terminate, a fatal
// signal, std::abort or an unhandled structured exception) from its type, message and stack. Called by
// the crash handlers; waits for the send until shortly before the watchdog ends the process (a few
// seconds, far more than the shutdown timeout), and waits for none of the client's locks unbounded
// (the crash may hold them).
void capture_crash(std::string type, std::string message, Stacktrace stack, Mechanism mechanism);

}  // namespace brivon::platform::crash_report
