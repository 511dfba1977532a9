// The running client: scope user, session, events, transactions, metrics, and the worker that
// sends envelopes. Callers only build JSON and queue it; the worker owns the HTTPS client. A
// crash's report has a sender and a connection of its own, so that it never waits behind an
// envelope the worker is still sending. A full queue drops the new envelope; a failed send is
// dropped, not retried.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/common/crash_report/internal.hpp"
#include "platform/crypto.hpp"
#include "platform/https_client.hpp"

namespace brivon::platform::crash_report {

using detail::Envelope;
using detail::Item;
using detail::Session;

struct ClientGuard::Client {
  ClientOptions options;
  std::string url;
  std::string auth;
  std::string metric_trace_id;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Envelope> queue;
  std::vector<std::string> metrics;
  std::chrono::steady_clock::time_point metrics_due;
  bool busy = false;
  bool stopping = false;

  std::mutex session_mutex;
  std::optional<Session> session;
  // An envelope with the session's first update was accepted: later updates carry "init" false.
  // Written by the senders alone, after a response; no lock, so a crash that holds the session's
  // lock never stalls the sending of its report.
  std::atomic<bool> session_counted{false};

  std::atomic<bool> crashed{false};
  std::optional<HttpsClient> http;
  std::thread worker;

  // The crash's report, for the crash sender, which sends it over crash_http while the worker
  // may still wait for an earlier envelope's answer (a slow link, a connection being made). Both
  // are made with the client: a crashed process may be unable to start a thread, or to load what
  // a new connection needs. The report and its end are under `mutex`.
  std::optional<Envelope> crash_report;
  bool crash_report_sent = false;
  std::condition_variable crash_wake;
  std::optional<HttpsClient> crash_http;
  std::thread crash_sender;

  // Read and updated by both senders, never held across a request.
  std::mutex limits_mutex;
  detail::RateLimits limits;
};

namespace {

using Client = ClientGuard::Client;

std::mutex scope_mutex;
std::optional<User> scope_user;

std::mutex client_mutex;
std::shared_ptr<Client> running_client;
std::terminate_handler previous_terminate = nullptr;

std::shared_ptr<Client> current() {
  std::lock_guard lock(client_mutex);
  return running_client;
}

// The thread that is reporting a crash; the id of no thread while none is.
std::atomic<std::thread::id> crashing_thread{};

// detail::crash_deadline in the steady clock's ticks; 0 until its first call. Lock-free, for the
// signal handlers.
std::atomic<std::chrono::steady_clock::rep> crash_deadline_ticks{0};
static_assert(std::atomic<std::chrono::steady_clock::rep>::is_always_lock_free);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The lock of `mutex`; with a deadline, only if it can be had by then. A crash may happen on a
// thread that holds one of the client's locks (or another thread may never let go of one), so
// the crash path never waits for a lock unbounded. No lock is held long in normal work.
std::unique_lock<std::mutex> lock_until(std::mutex& mutex, const Deadline& deadline) {
  if (!deadline) return std::unique_lock(mutex);
  std::unique_lock lock(mutex, std::defer_lock);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= *deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lock;
}

// Longest wait for one lock on the crash path: much longer than any normal hold, short enough
// to leave time for the report when the lock is the crashing thread's own.
constexpr auto CRASH_LOCK_WAIT = std::chrono::milliseconds(500);

Deadline lock_deadline(const Deadline& give_up) {
  if (!give_up) return std::nullopt;
  return std::min(*give_up, std::chrono::steady_clock::now() + CRASH_LOCK_WAIT);
}

// Ids and sampling draws need to be unpredictable enough not to collide, not secret: a fast
// generator per thread, seeded once from the system's random source, keeps the system call off
// every report.
class FastRandom {
 public:
  FastRandom() {
    std::array<std::uint8_t, 32> seed{};
    if (!crypto::random_bytes(seed)) {
      const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>((now >> ((i % 8) * 8)) ^ i);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t b = 0; b < 8; ++b) state_[i] = (state_[i] << 8) | seed[i * 8 + b];
    }
    if (state_[0] == 0 && state_[1] == 0 && state_[2] == 0 && state_[3] == 0) state_[0] = 1;
  }

  // xoshiro256**
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

FastRandom& thread_random() {
  thread_local FastRandom random;
  return random;
}

std::string random_uuid() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::uint64_t high = thread_random().next();
  std::uint64_t low = thread_random().next();
  high = (high & ~0xF000ULL) | 0x4000ULL;                        // version 4
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);              // variant 1
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[static_cast<std::size_t>(15 - i)] = HEX[(high >> (4 * i)) & 0xF];
    out[static_cast<std::size_t>(31 - i)] = HEX[(low >> (4 * i)) & 0xF];
  }
  return out;
}

double random_unit() {
  return static_cast<double>(thread_random().next() >> 11) * 0x1.0p-53;
}

std::string shortest(double value) {
  return fmt::format("{}", value);
}

bool enqueue(Client& client, Envelope envelope) {
  {
    std::lock_guard lock(client.mutex);
    if (client.stopping || client.queue.size() >= client.options.queue_capacity) return false;
    client.queue.push_back(std::move(envelope));
  }
  client.wake.notify_one();
  return true;
}

// Caller holds client.mutex.
std::optional<Envelope> take_metrics(Client& client) {
  if (client.metrics.empty()) return std::nullopt;
  std::string payload = "{\"items\":[";
  for (std::size_t i = 0; i < client.metrics.size(); ++i) {
    if (i > 0) payload += ',';
    payload += client.metrics[i];
  }
  payload += "]}";
  Envelope envelope;
  envelope.items.push_back(Item{
      "trace_metric",
      fmt::format("{{\"type\":\"trace_metric\",\"item_count\":{},\"content_type\":\"application/"
                  "vnd.sentry.items.trace-metric+json\",\"length\":{}}}\n{}\n",
                  client.metrics.size(), payload.size(), payload),
      std::nullopt});
  client.metrics.clear();
  return envelope;
}

// Sends the envelope over `http`. On the crash's way (with a deadline) a rate-limit lock that
// cannot be had in time lets the report go unchecked: the service itself refuses what it limits.
void send(Client& client, HttpsClient& http, const Envelope& envelope, const Deadline& give_up) {
  const auto now = client.options.monotonic_clock();
  std::vector<std::string> items;
  const bool init = !client.session_counted.load();
  bool carries_init = false;
  {
    const auto limits = lock_until(client.limits_mutex, lock_deadline(give_up));
    for (const auto& item : envelope.items) {
      if (limits.owns_lock() && client.limits.limited(item.category, now)) continue;
      if (item.session) {
        items.push_back(
            detail::session_item_text(*item.session, init, client.options.release, client.options.environment));
        carries_init = carries_init || init;
      } else {
        items.push_back(item.text);
      }
    }
  }
  if (items.empty()) return;
  const std::string body = detail::envelope_text(envelope, client.options.wall_clock(), items);
  HttpsRequestOptions request;
  request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                     {"X-Sentry-Auth", client.auth},
                     {"User-Agent", fmt::format("{}/{}", SDK_NAME, SDK_VERSION)}};
  request.max_body_bytes = 64 * 1024;
  auto response = http.post(client.url, body, request);
  if (!response) return;  // no answer: dropped
  if (carries_init && response->status() >= 200 && response->status() < 300) client.session_counted.store(true);
  const auto limits = lock_until(client.limits_mutex, lock_deadline(give_up));
  if (!limits.owns_lock()) return;
  client.limits.update(response->status(), response->header("X-Sentry-Rate-Limits"), response->header("Retry-After"),
                       client.options.monotonic_clock(), client.options.wall_clock());
}

void run_worker(Client* client) {
  std::unique_lock lock(client->mutex);
  while (!client->stopping) {
    if (!client->queue.empty()) {
      Envelope envelope = std::move(client->queue.front());
      client->queue.pop_front();
      client->busy = true;
      lock.unlock();
      if (client->http) send(*client, *client->http, envelope, std::nullopt);
      lock.lock();
      client->busy = false;
      client->idle.notify_all();
      continue;
    }
    client->idle.notify_all();
    if (!client->metrics.empty()) {
      if (client->wake.wait_until(lock, client->metrics_due) == std::cv_status::timeout) {
        if (auto envelope = take_metrics(*client)) client->queue.push_back(std::move(*envelope));
      }
    } else {
      client->wake.wait(lock);
    }
  }
  client->idle.notify_all();
}

// Idle until a crash hands over its report (capture_crash) or the client stops.
void run_crash_sender(Client* client) {
  std::unique_lock lock(client->mutex);
  client->crash_wake.wait(lock, [client] { return client->stopping || client->crash_report.has_value(); });
  if (!client->crash_report) return;
  const Envelope envelope = std::move(*client->crash_report);
  client->crash_report.reset();
  lock.unlock();
  if (client->crash_http) {
    send(*client, *client->crash_http, envelope, detail::crash_deadline() - detail::CRASH_END_MARGIN);
  }
  lock.lock();
  client->crash_report_sent = true;
  client->idle.notify_all();
}

bool flush_client(Client& client, std::chrono::milliseconds timeout) {
  std::unique_lock lock(client.mutex);
  if (auto envelope = take_metrics(client)) {
    if (client.queue.size() < client.options.queue_capacity) client.queue.push_back(std::move(*envelope));
  }
  client.wake.notify_one();
  if (std::this_thread::get_id() == client.worker.get_id()) return client.queue.empty();
  return client.idle.wait_for(lock, timeout, [&] { return client.stopping || (client.queue.empty() && !client.busy); });
}

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string out(readable);
  std::free(readable);
  return out;
}

[[noreturn]] void on_terminate() {
  detail::arm_crash_watchdog(detail::ABORT_CRASH_CODE);
  std::string type = "std::terminate";
  std::string message = "terminate called without an active exception";
  if (const auto exception = std::current_exception()) {
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& caught) {
      type = demangle(typeid(caught).name());
      message = caught.what();
    } catch (...) {
      const std::type_info* info = abi::__cxa_current_exception_type();
      type = info != nullptr ? demangle(info->name()) : "unknown";
      message = "terminate called after throwing an exception that is not a std::exception";
    }
  }
  capture_crash(std::move(type), std::move(message), detail::capture_current_stack(1),
                Mechanism{.type = "terminate", .handled = false, .synthetic = {}});
#ifdef _WIN32
  // The previous handler would only print and abort(), and abort() in a program without a
  // console may show the runtime's box.
  detail::end_process(detail::ABORT_CRASH_CODE);
#endif
  if (previous_terminate != nullptr && previous_terminate != on_terminate) previous_terminate();
  std::abort();
}

bool counts_as_error(const Event& event) {
  return event.level == Level::Error || event.level == Level::Fatal || !event.exceptions.empty();
}

bool is_crash(const Event& event) {
  if (event.level == Level::Fatal) return true;
  return std::ranges::any_of(event.exceptions, [](const ExceptionValue& value) {
    return value.mechanism && value.mechanism->handled == false;
  });
}

bool sessions_allowed(const Client& client) {
  return !client.options.session_updates_allowed || client.options.session_updates_allowed();
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "error";
}

void set_report_user(User user) {
  std::lock_guard lock(scope_mutex);
  scope_user = std::move(user);
}

std::optional<User> report_user() {
  std::lock_guard lock(scope_mutex);
  return scope_user;
}

ClientGuard start_client(ClientOptions options) {
  if (!options.wall_clock) options.wall_clock = [] { return std::chrono::system_clock::now(); };
  if (!options.monotonic_clock) options.monotonic_clock = [] { return std::chrono::steady_clock::now(); };
  if (!options.sample_random) options.sample_random = random_unit;
  if (!options.new_uuid) options.new_uuid = random_uuid;
  options.queue_capacity = std::max<std::size_t>(options.queue_capacity, 1);
  options.metric_batch_size = std::max<std::size_t>(options.metric_batch_size, 1);

  auto client = std::make_shared<Client>();
  client->url = options.dsn.envelope_url();
  client->auth = options.dsn.auth_header();
  client->metric_trace_id = options.new_uuid();
  // The worker's connection and the crash sender's, made alike.
  for (auto* slot : {&client->http, &client->crash_http}) {
    auto http = HttpsClient::create(HttpsClientOptions{.timeout = options.request_timeout,
                                                       .extra_ca_file = options.extra_ca_file});
    if (http) slot->emplace(std::move(*http));
  }
  if (options.auto_session_tracking && !options.release.empty()) {
    Session session;
    session.sid = options.new_uuid();
    if (auto user = report_user()) session.did = user->id;
    session.started = options.wall_clock();
    session.started_monotonic = options.monotonic_clock();
    client->session = std::move(session);
  }
  const bool crashes = options.capture_crashes;
  client->options = std::move(options);
  client->worker = std::thread(run_worker, client.get());
  client->crash_sender = std::thread(run_crash_sender, client.get());

  std::shared_ptr<Client> replaced;
  {
    std::lock_guard lock(client_mutex);
    replaced = std::exchange(running_client, client);
  }
  if (replaced) ClientGuard(std::move(replaced)).shut_down();
  if (crashes) {
    const std::terminate_handler before = std::set_terminate(on_terminate);
    if (before != on_terminate) previous_terminate = before;
    detail::install_system_crash_handlers();
  }
  return ClientGuard(std::move(client));
}

ClientGuard::ClientGuard(ClientGuard&& other) noexcept : client_(std::move(other.client_)) {}

ClientGuard& ClientGuard::operator=(ClientGuard&& other) noexcept {
  if (this != &other) {
    shut_down();
    client_ = std::move(other.client_);
  }
  return *this;
}

ClientGuard::~ClientGuard() {
  shut_down();
}

bool ClientGuard::flush(std::chrono::milliseconds timeout) const {
  return client_ ? flush_client(*client_, timeout) : true;
}

void ClientGuard::shut_down() {
  if (!client_) return;
  std::shared_ptr<Client> client = std::move(client_);
  bool was_running = false;
  {
    std::lock_guard lock(client_mutex);
    if (running_client == client) {
      running_client.reset();
      was_running = true;
    }
  }
  if (was_running && client->options.capture_crashes) {
    detail::remove_system_crash_handlers();
    std::set_terminate(previous_terminate);
  }
  {
    std::lock_guard lock(client->session_mutex);
    if (client->session && client->session->status == "ok" && sessions_allowed(*client)) {
      Session& session = *client->session;
      session.status = "exited";
      const double duration =
          std::chrono::duration<double>(client->options.monotonic_clock() - session.started_monotonic).count();
      Envelope envelope;
      envelope.items.push_back(detail::session_item(session, client->options.wall_clock(), std::max(duration, 0.0)));
      enqueue(*client, std::move(envelope));
    }
    client->session.reset();
  }
  flush_client(*client, client->options.shutdown_timeout);
  {
    std::lock_guard lock(client->mutex);
    client->stopping = true;
  }
  client->wake.notify_all();
  client->crash_wake.notify_all();
  if (client->http) client->http->cancel();
  if (client->crash_http) client->crash_http->cancel();
  if (client->worker.joinable()) client->worker.join();
  if (client->crash_sender.joinable()) client->crash_sender.join();
}

Event new_event() {
  Event event;
  if (const auto client = current()) {
    event.event_id = client->options.new_uuid();
    event.timestamp = client->options.wall_clock();
  } else {
    event.event_id = random_uuid();
    event.timestamp = std::chrono::system_clock::now();
  }
  event.level = Level::Error;
  return event;
}

namespace {

// The instruction addresses of every frame of the event.
std::vector<std::uint64_t> frame_addresses(const Event& event) {
  std::vector<std::uint64_t> addresses;
  auto add = [&](const std::optional<Stacktrace>& stack) {
    if (!stack) return;
    for (const auto& frame : stack->frames) {
      std::string_view text = frame.instruction_addr;
      if (!text.starts_with("0x")) continue;
      text.remove_prefix(2);
      std::uint64_t address = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), address, 16);
      if (error == std::errc() && end == text.data() + text.size()) addresses.push_back(address);
    }
  };
  add(event.stacktrace);
  for (const auto& exception : event.exceptions) {
    add(exception.stacktrace);
    add(exception.raw_stacktrace);
  }
  for (const auto& thread : event.threads) {
    add(thread.stacktrace);
    add(thread.raw_stacktrace);
  }
  return addresses;
}

// Runs the hook and makes the event's envelope, with the session's state. On the crash path
// (with a deadline) a lock that cannot be had in time leaves out what it guards: the user or the
// session. None when the event is sampled out or dropped by the hook.
std::optional<Envelope> event_envelope(Client& client, Event event, const Deadline& give_up) {
  // Native frames carry only addresses: without the modules they point into, the service
  // cannot symbolicate them.
  if (event.debug_images.empty()) {
    if (const auto addresses = frame_addresses(event); !addresses.empty()) {
      event.debug_images = detail::debug_images_for(addresses);
    }
  }
  if (event.event_id.empty()) event.event_id = client.options.new_uuid();
  if (event.release.empty()) event.release = client.options.release;
  if (event.environment.empty()) event.environment = client.options.environment;
  if (!event.user) {
    const auto lock = lock_until(scope_mutex, lock_deadline(give_up));
    if (lock.owns_lock() && scope_user) {
      event.user = User{.id = scope_user->id, .email = {}, .username = {}, .ip_address = {}, .other = {}};
    }
  }
  if (client.options.sample_rate < 1.0 && client.options.sample_random() >= client.options.sample_rate) {
    return std::nullopt;
  }
  if (client.options.before_send) {
    auto kept = client.options.before_send(std::move(event));
    if (!kept) return std::nullopt;
    event = std::move(*kept);
  }
  Envelope envelope;
  envelope.event_id = event.event_id;
  envelope.items.push_back(detail::event_item(event));
  {
    const auto lock = lock_until(client.session_mutex, lock_deadline(give_up));
    if (lock.owns_lock() && client.session && client.session->status == "ok" && counts_as_error(event)) {
      Session& session = *client.session;
      ++session.errors;
      if (is_crash(event)) session.status = "crashed";
      if (sessions_allowed(client)) {
        envelope.items.push_back(detail::session_item(session, client.options.wall_clock(), std::nullopt));
      }
    }
  }
  return envelope;
}

// Queues the event; its id, empty when nothing was queued.
std::string queue_event(Client& client, Event event) {
  auto envelope = event_envelope(client, std::move(event), std::nullopt);
  if (!envelope) return {};
  std::string id = envelope->event_id;
  if (!enqueue(client, std::move(*envelope))) return {};
  return id;
}

}  // namespace

std::string capture_event(Event event) {
  const auto client = current();
  if (!client) return {};
  return queue_event(*client, std::move(event));
}

struct Transaction::State {
  std::weak_ptr<Client> client;
  std::string name;
  std::string operation;
  std::string trace_id;
  std::string span_id;
  std::chrono::system_clock::time_point started;
  double sample_rand = 1.0;
  double sample_rate = 0.0;
  bool sampled = false;
  bool finished = false;
  std::string status = "ok";
  std::map<std::string, std::string> tags;
};

Transaction::Transaction() = default;
Transaction::Transaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&&) noexcept = default;
Transaction::~Transaction() = default;

bool Transaction::sampled() const {
  return state_ && state_->sampled;
}

void Transaction::set_tag(std::string key, std::string value) {
  if (state_) state_->tags[std::move(key)] = std::move(value);
}

void Transaction::set_status(std::string status) {
  if (state_) state_->status = std::move(status);
}

void Transaction::finish() {
  if (!state_ || state_->finished) return;
  state_->finished = true;
  if (!state_->sampled) return;
  const auto client = state_->client.lock();
  if (!client) return;
  const ClientOptions& options = client->options;
  const std::string event_id = options.new_uuid();

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto member = [&w](std::string_view key, std::string_view value) {
    detail::write_text(w, key);
    detail::write_text(w, value);
  };
  w.StartObject();
  member("type", "transaction");
  member("event_id", event_id);
  member("transaction", state_->name);
  w.Key("transaction_info");
  w.StartObject();
  member("source", "custom");
  w.EndObject();
  member("start_timestamp", detail::rfc3339(state_->started));
  member("timestamp", detail::rfc3339(options.wall_clock()));
  member("platform", "native");
  member("release", options.release);
  member("environment", options.environment);
  if (auto user = report_user(); user && !user->id.empty()) {
    w.Key("user");
    w.StartObject();
    member("id", user->id);
    w.EndObject();
  }
  if (!state_->tags.empty()) {
    w.Key("tags");
    w.StartObject();
    for (const auto& [key, value] : state_->tags) member(key, value);
    w.EndObject();
  }
  w.Key("contexts");
  w.StartObject();
  w.Key("trace");
  w.StartObject();
  member("trace_id", state_->trace_id);
  member("span_id", state_->span_id);
  member("op", state_->operation);
  member("status", state_->status);
  member("origin", "manual");
  w.EndObject();
  w.EndObject();
  w.Key("spans");
  w.StartArray();
  w.EndArray();
  w.Key("sdk");
  w.StartObject();
  member("name", SDK_NAME);
  member("version", SDK_VERSION);
  w.EndObject();
  w.EndObject();
  const std::string payload = buffer.GetString();

  rapidjson::StringBuffer trace_buffer;
  rapidjson::Writer<rapidjson::StringBuffer> t(trace_buffer);
  auto trace_member = [&t](std::string_view key, std::string_view value) {
    detail::write_text(t, key);
    detail::write_text(t, value);
  };
  t.StartObject();
  trace_member("trace_id", state_->trace_id);
  trace_member("public_key", options.dsn.public_key);
  trace_member("release", options.release);
  trace_member("environment", options.environment);
  trace_member("transaction", state_->name);
  trace_member("sample_rate", shortest(state_->sample_rate));
  trace_member("sample_rand", shortest(state_->sample_rand));
  trace_member("sampled", "true");
  if (!options.dsn.org_id.empty()) trace_member("org_id", options.dsn.org_id);
  t.EndObject();

  Envelope envelope;
  envelope.event_id = event_id;
  envelope.trace_json = trace_buffer.GetString();
  envelope.items.push_back(
      Item{"transaction", fmt::format("{{\"type\":\"transaction\",\"length\":{}}}\n{}\n", payload.size(), payload),
           std::nullopt});
  enqueue(*client, std::move(envelope));
}

Transaction start_transaction(std::string name, std::string operation) {
  auto state = std::make_unique<Transaction::State>();
  state->name = std::move(name);
  state->operation = std::move(operation);
  if (const auto client = current()) {
    const ClientOptions& options = client->options;
    state->client = client;
    state->trace_id = options.new_uuid();
    state->span_id = options.new_uuid().substr(0, 16);
    state->started = options.wall_clock();
    state->sample_rate = options.traces_sample_rate;
    state->sample_rand = options.sample_random();
    state->sampled = state->sample_rand < state->sample_rate;
  }
  return Transaction(std::move(state));
}

void capture_counter(std::string name, double value, std::vector<std::pair<std::string, std::string>> attributes) {
  const auto client = current();
  if (!client) return;
  const ClientOptions& options = client->options;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto string_attribute = [&w](std::string_view key, std::string_view text) {
    detail::write_text(w, key);
    w.StartObject();
    w.Key("value");
    detail::write_text(w, text);
    w.Key("type");
    w.String("string");
    w.EndObject();
  };
  w.StartObject();
  w.Key("timestamp");
  w.Double(detail::epoch_seconds(options.wall_clock()));
  w.Key("type");
  w.String("counter");
  w.Key("name");
  detail::write_text(w, name);
  w.Key("value");
  if (std::trunc(value) == value && std::fabs(value) < 9.0e15) {
    w.Int64(static_cast<std::int64_t>(value));
  } else {
    w.Double(value);
  }
  w.Key("trace_id");
  w.String(client->metric_trace_id.data(), static_cast<rapidjson::SizeType>(client->metric_trace_id.size()));
  w.Key("attributes");
  w.StartObject();
  for (const auto& [key, text] : attributes) string_attribute(key, text);
  string_attribute("sentry.release", options.release);
  string_attribute("sentry.environment", options.environment);
  string_attribute("sentry.sdk.name", SDK_NAME);
  string_attribute("sentry.sdk.version", SDK_VERSION);
  w.EndObject();
  w.EndObject();

  {
    std::lock_guard lock(client->mutex);
    if (client->stopping) return;
    if (client->metrics.empty()) {
      client->metrics_due = std::chrono::steady_clock::now() + options.metric_flush_interval;
    }
    client->metrics.emplace_back(buffer.GetString());
    if (client->metrics.size() >= options.metric_batch_size) {
      if (auto envelope = take_metrics(*client); envelope && client->queue.size() < options.queue_capacity) {
        client->queue.push_back(std::move(*envelope));
      }
    }
  }
  client->wake.notify_one();
}

void capture_crash(std::string type, std::string message, Stacktrace stack, Mechanism mechanism) {
  // One report per process. Another thread that crashes meanwhile waits here for the end, so
  // that it does not take the process down before the report left; the thread that reports
  // may come back (std::abort after the terminate handler) and goes on to its end at once.
  std::thread::id none{};
  if (!crashing_thread.compare_exchange_strong(none, std::this_thread::get_id())) {
    if (none == std::this_thread::get_id()) return;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const auto give_up = detail::crash_deadline() - detail::CRASH_END_MARGIN;
  std::shared_ptr<Client> client;
  {
    const auto lock = lock_until(client_mutex, lock_deadline(give_up));
    if (!lock.owns_lock()) return;
    client = running_client;
  }
  if (!client || client->crashed.exchange(true)) return;
  Event event;
  event.event_id = client->options.new_uuid();
  event.timestamp = client->options.wall_clock();
  event.level = Level::Fatal;
  ExceptionValue exception;
  exception.type = std::move(type);
  exception.value = std::move(message);
  exception.mechanism = std::move(mechanism);
  if (!stack.frames.empty()) exception.stacktrace = std::move(stack);
  event.exceptions.push_back(std::move(exception));
  auto envelope = event_envelope(*client, std::move(event), give_up);
  if (!envelope) return;
  // Without the client's own lock nothing can be handed over.
  std::unique_lock lock = lock_until(client->mutex, lock_deadline(give_up));
  if (!lock.owns_lock() || client->stopping) return;
  client->crash_report = std::move(*envelope);
  if (auto metrics = take_metrics(*client); metrics && client->queue.size() < client->options.queue_capacity) {
    client->queue.push_back(std::move(*metrics));
  }
  client->crash_wake.notify_one();
  client->wake.notify_one();
  // Not the shutdown time-out of a quit: the report, and what was queued before it, have until
  // shortly before the watchdog ends the process (a first request after a long idle time may
  // need seconds for DNS, TCP and TLS). A crash on the worker's own thread waits for the report
  // alone.
  const bool on_worker = std::this_thread::get_id() == client->worker.get_id();
  client->idle.wait_until(lock, give_up, [&] {
    return client->stopping ||
           (client->crash_report_sent && (on_worker || (client->queue.empty() && !client->busy)));
  });
}

std::chrono::steady_clock::time_point detail::crash_deadline() {
  using Clock = std::chrono::steady_clock;
  Clock::rep fixed = 0;
  const Clock::rep wanted = Clock::time_point(Clock::now() + CRASH_DEADLINE).time_since_epoch().count();
  if (crash_deadline_ticks.compare_exchange_strong(fixed, wanted)) fixed = wanted;
  return Clock::time_point(Clock::duration(fixed));
}

void detail::run_holding_client_locks(const std::function<void()>& body) {
  std::lock_guard client_lock(client_mutex);
  std::lock_guard user_lock(scope_mutex);
  if (!running_client) {
    body();
    return;
  }
  std::scoped_lock locks(running_client->mutex, running_client->session_mutex);
  body();
}

}  // namespace brivon::platform::crash_report
