#include "platform/crash_report.hpp"

namespace brivon::platform::crash_report {

struct Transaction::State {};

ClientGuard::ClientGuard(ClientGuard&& other) noexcept : active_(other.active_) { other.active_ = false; }
ClientGuard& ClientGuard::operator=(ClientGuard&& other) noexcept {
  active_ = other.active_;
  other.active_ = false;
  return *this;
}
ClientGuard::~ClientGuard() = default;
bool ClientGuard::flush(std::chrono::milliseconds) const { return true; }
ClientGuard start_client(ClientOptions) { return ClientGuard(true); }
void set_report_user(User) {}
std::optional<User> report_user() { return std::nullopt; }
std::string_view level_name(Level) { return "error"; }
Event new_event() { return {}; }
std::string capture_event(Event) { return {}; }
Transaction::Transaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transaction::Transaction() = default;
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&&) noexcept = default;
Transaction::~Transaction() = default;
bool Transaction::sampled() const { return false; }
void Transaction::set_tag(std::string, std::string) {}
void Transaction::finish() {}
Transaction start_transaction(std::string, std::string) { return Transaction(std::make_unique<Transaction::State>()); }
void capture_counter(std::string, double, std::vector<std::pair<std::string, std::string>>) {}
void capture_crash(std::string, std::string, Stacktrace, Mechanism) {}

}  // namespace brivon::platform::crash_report
