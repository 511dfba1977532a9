/*
 * Parses Semantic Versioning text into a Version and orders versions. Parser walks the text once
 * with a single cursor: three dot-separated numbers, then optional '-' pre-release identifiers and
 * '+' build identifiers, and then the text must end. Errors are texts ending with a 1-based
 * position. Ordering compares the numbers, puts a release above its pre-releases, compares the
 * pre-release lists, and finally compares build metadata as a last tie-break.
 */
#include "src/semver.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace brivon::semver {
namespace {

// Identifier characters are ASCII letters, digits and '-' only; bytes outside ASCII end an
// identifier.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// Control bytes and bytes 0x7F and above, which includes every byte of a UTF-8 multi-byte
// sequence, are shown in hex: a tab becomes "byte 0x09". Other bytes are quoted, as in "character
// 'x'".
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(c));
  }
  return fmt::format("character '{}'", c);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // "1.2.3-rc.1+b5" parses to 1, 2 and 3, with pre-release {rc,1} and build {b5}. "1.2" fails with
  // "expected '.' after minor version number at position 4".
  Result<Version> run() {
    Version v;
    static constexpr std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        if (at_end() || peek() != '.') return fail(fmt::format("expected '.' after {} version number", names[i - 1]));
        ++pos_;
      }
      auto number = read_number(names[i]);
      if (!number) return std::unexpected(number.error());
      *parts[i] = *number;
    }
    if (!at_end() && peek() == '-') {
      ++pos_;
      auto ids = read_identifiers("pre-release", true);
      if (!ids) return std::unexpected(ids.error());
      v.pre_release = std::move(*ids);
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      auto ids = read_identifiers("build metadata", false);
      if (!ids) return std::unexpected(ids.error());
      v.build = std::move(*ids);
    }
    if (!at_end()) {
      return fail(fmt::format("unexpected {} after version", describe(peek())));
    }
    return v;
  }

 private:
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[pos_]; }

  std::unexpected<std::string> fail(std::string what) const {
    return std::unexpected(fmt::format("{} at position {}", what, pos_ + 1));
  }

  // value > (max - digit) / 10 is true exactly when value * 10 + digit would pass 2^64-1, so the
  // check runs before the multiplication. On overflow or a leading zero the cursor goes back to
  // the number's first digit, so the error points there. "0" is accepted but "01" is not.
  Result<std::uint64_t> read_number(std::string_view name) {
    const std::size_t start = pos_;
    if (at_end()) return fail(fmt::format("unexpected end of input while reading {} version number", name));
    if (!is_digit(peek())) {
      return fail(fmt::format("unexpected {} while reading {} version number", describe(peek()), name));
    }
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (value > (max - digit) / 10) {
        pos_ = start;
        return fail(fmt::format("{} version number exceeds {}", name, max));
      }
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ - start > 1 && text_[start] == '0') {
      pos_ = start;
      return fail(fmt::format("leading zero in {} version number", name));
    }
    return value;
  }

  // Reading stops at the first character that is neither an identifier character nor a dot, for
  // example the '+' in "1.0.0-a+b", and run() handles it. "1.0.0-a." fails with "empty pre-release
  // identifier at position 9". Leading zeros are rejected only in pre-release identifiers, so
  // build metadata may hold "007".
  Result<std::vector<std::string>> read_identifiers(std::string_view what, bool numeric_without_leading_zero) {
    std::vector<std::string> ids;
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && is_identifier_char(peek())) ++pos_;
      const std::string_view id = text_.substr(start, pos_ - start);
      if (id.empty()) {
        if (at_end()) return fail(fmt::format("empty {} identifier", what));
        return fail(fmt::format("empty {} identifier before {}", what, describe(peek())));
      }
      if (numeric_without_leading_zero && id.size() > 1 && id.front() == '0' && all_digits(id)) {
        pos_ = start;
        return fail(fmt::format("leading zero in numeric {} identifier", what));
      }
      ids.emplace_back(id);
      if (at_end() || peek() != '.') return ids;
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numeric identifiers without leading zeros: the shorter is the smaller, equal lengths by digits.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// A numeric identifier is lower than any alphanumeric one, so "1" < "alpha". Alphanumeric
// identifiers compare by bytes, so "Beta" < "alpha".
std::strong_ordering compare_pre_release_id(std::string_view a, std::string_view b) {
  const bool da = all_digits(a);
  const bool db = all_digits(b);
  if (da && db) return compare_digits(a, b);
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// Build metadata allows leading zeros: compare the numbers first, then the longer spelling is
// the greater, so 1 < 01 < 2.
std::strong_ordering compare_build_id(std::string_view a, std::string_view b) {
  // All zeros, such as "000", strip to the empty string because the search result is clamped to
  // the size. So "0" and "00" compare equal as numbers and then by length, which gives "0" < "00".
  const bool da = all_digits(a);
  const bool db = all_digits(b);
  if (da && db) {
    const auto strip = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
    if (auto c = compare_digits(strip(a), strip(b)); c != 0) return c;
    return a.size() <=> b.size();
  }
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

template <class Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   Compare compare) {
  // The elements are compared in order, and if one list is a prefix of the other, the shorter list
  // is the smaller: {alpha} < {alpha,1}.
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

// The identifiers are joined with dots in the same layout that parse reads, so parsing the result
// gives back the same version.
std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

// Comparing build metadata last keeps the ordering strong: versions that differ only in build
// still order instead of comparing equal.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is greater than any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release, compare_pre_release_id); c != 0) return c;
  // No build metadata is smaller than any (the empty list compares smaller by length).
  return compare_lists(a.build, b.build, compare_build_id);
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace brivon::semver
