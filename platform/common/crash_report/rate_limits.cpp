// Rate limits of the ingestion service. X-Sentry-Rate-Limits wins over Retry-After; a 429
// always backs off: when its X-Sentry-Rate-Limits is missing, blank or limits nothing we know,
// Retry-After (seconds or an HTTP-date) or else 60 seconds holds every category. Unknown
// categories are ignored, the later deadline wins, and no limit lasts longer than a day.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// Reads an HTTP-date piece by piece; every read fails once one did.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

  void literal(std::string_view expected) {
    if (ok_ && rest_.starts_with(expected)) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Exactly `digits` digits (a leading space stands for a zero when `space_padded`).
  int number(std::size_t digits, bool space_padded = false) {
    if (!ok_ || rest_.size() < digits) {
      ok_ = false;
      return 0;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = rest_[i];
      if (c == ' ' && space_padded && i + 1 < digits && value == 0) continue;
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(digits);
    return value;
  }

  // The index of the word of `words` that comes next.
  template <std::size_t N>
  std::size_t word(const std::array<std::string_view, N>& words) {
    if (ok_) {
      for (std::size_t i = 0; i < N; ++i) {
        if (rest_.starts_with(words[i])) {
          rest_.remove_prefix(words[i].size());
          return i;
        }
      }
    }
    ok_ = false;
    return 0;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> DAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

struct DateParts {
  int year = 0;
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

void read_time(DateReader& reader, DateParts& parts) {
  parts.hour = reader.number(2);
  reader.literal(":");
  parts.minute = reader.number(2);
  reader.literal(":");
  parts.second = reader.number(2);
}

// The three forms a recipient must read: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the
// obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
std::optional<DateParts> read_http_date(std::string_view text, int current_year) {
  DateParts parts;
  {
    DateReader reader(text);
    reader.word(DAYS);
    reader.literal(", ");
    parts.day = static_cast<unsigned>(reader.number(2));
    reader.literal(" ");
    parts.month = static_cast<unsigned>(reader.word(MONTHS) + 1);
    reader.literal(" ");
    parts.year = reader.number(4);
    reader.literal(" ");
    read_time(reader, parts);
    reader.literal(" GMT");
    if (reader.done()) return parts;
  }
  {
    DateReader reader(text);
    reader.word(LONG_DAYS);
    reader.literal(", ");
    parts.day = static_cast<unsigned>(reader.number(2));
    reader.literal("-");
    parts.month = static_cast<unsigned>(reader.word(MONTHS) + 1);
    reader.literal("-");
    const int two_digits = reader.number(2);
    reader.literal(" ");
    read_time(reader, parts);
    reader.literal(" GMT");
    if (reader.done()) {
      // A two-digit year more than 50 years ahead is the latest past year with those digits.
      parts.year = current_year - current_year % 100 + two_digits;
      if (parts.year > current_year + 50) parts.year -= 100;
      return parts;
    }
  }
  {
    DateReader reader(text);
    reader.word(DAYS);
    reader.literal(" ");
    parts.month = static_cast<unsigned>(reader.word(MONTHS) + 1);
    reader.literal(" ");
    parts.day = static_cast<unsigned>(reader.number(2, true));
    reader.literal(" ");
    read_time(reader, parts);
    reader.literal(" ");
    parts.year = reader.number(4);
    if (reader.done()) return parts;
  }
  return std::nullopt;
}

// An HTTP-date as seconds from `now`, never below 0 nor above the cap. Counted in whole seconds
// with 64 bits: a date centuries away would overflow a finer clock's duration.
std::optional<double> parse_http_date(std::string_view text, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_seconds = floor<seconds>(now);
  const int current_year = static_cast<int>(year_month_day(floor<days>(now_seconds)).year());
  const auto parts = read_http_date(trim(text), current_year);
  if (!parts || parts->hour > 23 || parts->minute > 59 || parts->second > 60) return std::nullopt;
  const year_month_day date{year(parts->year), month(parts->month), day(parts->day)};
  if (!date.ok()) return std::nullopt;
  const std::int64_t when = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) * 86400 +
                            parts->hour * 3600 + parts->minute * 60 + parts->second;
  const std::int64_t delta = when - static_cast<std::int64_t>(now_seconds.time_since_epoch().count());
  return static_cast<double>(std::clamp<std::int64_t>(delta, 0, static_cast<std::int64_t>(MAX_SECONDS)));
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
  // Whether the header limited anything this client sends: a 429 always holds something back.
  bool limited_any = false;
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
        limited_any = true;
        continue;
      }
      while (!categories.empty()) {
        const auto semicolon = categories.find(';');
        const std::string_view category = trim(categories.substr(0, semicolon));
        categories = semicolon == std::string_view::npos ? std::string_view{} : categories.substr(semicolon + 1);
        if (std::ranges::find(KNOWN_CATEGORIES, category) != KNOWN_CATEGORIES.end()) {
          limit(std::string(category), deadline(*seconds));
          limited_any = true;
        }
      }
    }
  }
  if (status != 429 || limited_any) return;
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
