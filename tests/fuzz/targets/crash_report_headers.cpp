// What the crash-report client reads from outside: the DSN it is given, and the rate-limit
// headers of the service's answers (X-Sentry-Rate-Limits and Retry-After). The input holds the
// two header values, separated by a NUL byte; the whole input is also read as a DSN. No limit
// ever lasts longer than a day.
#include <chrono>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "platform/common/crash_report/internal.hpp"
#include "platform/crash_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  namespace report = platform::crash_report;
  using namespace std::chrono_literals;
  const auto text = fuzz::text_of(data, size);

  if (auto dsn = report::parse_dsn(text)) {
    fuzz::require(dsn->scheme == "http" || dsn->scheme == "https", "a DSN is http or https");
    fuzz::require(!dsn->host.empty() && !dsn->project_id.empty(), "a DSN has a host and a project");
    (void)dsn->envelope_url();
    (void)dsn->auth_header();
  }

  const auto [first, second] = fuzz::split_at_nul(text);
  const auto now = std::chrono::steady_clock::time_point(1000h);
  const auto wall = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 1 / 5));
  for (int status : {200, 429}) {
    for (const auto& [limits, retry_after] :
         {std::pair<std::optional<std::string>, std::optional<std::string>>{std::string(first), std::string(second)},
          {std::nullopt, std::string(first)},
          {std::string(first), std::nullopt}}) {
      report::detail::RateLimits rate_limits;
      rate_limits.update(status, limits, retry_after, now, wall);
      for (const char* category : {"error", "session", "transaction", ""}) {
        fuzz::require(!rate_limits.limited(category, now + 24h), "no limit lasts longer than a day");
        (void)rate_limits.limited(category, now);
      }
    }
  }
  return 0;
}
