// Rate limits of the ingestion service. X-Sentry-Rate-Limits wins over Retry-After; a 429
// without either holds everything for 60 seconds. Unknown categories are ignored, the later
// deadline wins, and no limit lasts longer than a day.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "platform/common/crash_report/internal.hpp"

namespace brivon::platform::crash_report::detail {
namespace {

constexpr double MAX_SECONDS = 24 * 60 * 60;
constexpr double DEFAULT_SECONDS = 60;

constexpr std::array<std::string_view, 18> KNOWN_CATEGORIES = {
    "default", "error",   "transaction", "span",     "security", "attachment",        "session",       "profile",
    "profile_chunk", "replay", "monitor", "feedback", "log_item", "log_byte", "trace_metric", "trace_metric_byte",
    "metric_bucket", "internal"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_seconds(std::string_view text) {
  text = trim(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// An HTTP-date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") as seconds from `now`.
std::optional<double> parse_http_date(std::string_view text, std::chrono::system_clock::time_point now) {
  static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  text = trim(text);
  if (text.size() != 29 || text.substr(25) != " GMT") return std::nullopt;
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
    if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
    return value;
  };
  const auto day = number(5, 2);
  const auto year = number(12, 4);
  const auto hour = number(17, 2);
  const auto minute = number(20, 2);
  const auto second = number(23, 2);
  const auto month = std::ranges::find(MONTHS, text.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == MONTHS.end()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month - MONTHS.begin() + 1)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  // In seconds: a date a few centuries away does not fit the clock's nanoseconds.
  const auto when = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  const double delta = duration<double>(when.time_since_epoch()).count() - duration<double>(now.time_since_epoch()).count();
  return std::max(delta, 0.0);
}

}  // namespace

void RateLimits::limit(const std::string& category, Time until) {
  auto [it, inserted] = until_.emplace(category, until);
  if (!inserted && it->second < until) it->second = until;
}

void RateLimits::update(int status, const std::optional<std::string>& rate_limits,
                        const std::optional<std::string>& retry_after, Time now,
                        std::chrono::system_clock::time_point wall_now) {
  auto deadline = [now](double seconds) {
    seconds = std::min(seconds, MAX_SECONDS);
    return now + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds));
  };
  if (rate_limits) {
    std::string_view rest = *rate_limits;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view entry = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      const auto colon = entry.find(':');
      const auto seconds = parse_seconds(entry.substr(0, colon));
      if (!seconds) continue;
      std::string_view categories = colon == std::string_view::npos ? std::string_view{} : entry.substr(colon + 1);
      categories = categories.substr(0, categories.find(':'));
      if (trim(categories).empty()) {
        limit("", deadline(*seconds));
        continue;
      }
      while (!categories.empty()) {
        const auto semicolon = categories.find(';');
        const std::string_view category = trim(categories.substr(0, semicolon));
        categories = semicolon == std::string_view::npos ? std::string_view{} : categories.substr(semicolon + 1);
        if (std::ranges::find(KNOWN_CATEGORIES, category) != KNOWN_CATEGORIES.end()) {
          limit(std::string(category), deadline(*seconds));
        }
      }
    }
    return;
  }
  if (status != 429) return;
  std::optional<double> seconds;
  if (retry_after) {
    seconds = parse_seconds(*retry_after);
    if (!seconds) seconds = parse_http_date(*retry_after, wall_now);
  }
  limit("", deadline(seconds.value_or(DEFAULT_SECONDS)));
}

bool RateLimits::limited(std::string_view category, Time now) const {
  if (const auto all = until_.find(""); all != until_.end() && now < all->second) return true;
  const auto it = until_.find(std::string(category));
  return it != until_.end() && now < it->second;
}

}  // namespace brivon::platform::crash_report::detail
