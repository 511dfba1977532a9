#include "src/support/json_record.hpp"

#include "src/support/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace brivon::support::json {
namespace {

// Deeper nesting than this is refused, so a hostile document cannot exhaust the stack.
constexpr int MAX_DEPTH = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The position after `consumed` bytes: the line of the last consumed byte (a consumed line end
// starts the next line, at column 0) and the number of bytes consumed on it.
ReadError error_at(std::string_view text, std::size_t consumed, std::string message) {
  consumed = std::min(consumed, text.size());
  const auto head = text.substr(0, consumed);
  const auto line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const auto last_newline = head.rfind('\n');
  const auto column = last_newline == std::string_view::npos ? consumed : consumed - last_newline - 1;
  return ReadError{std::move(message), line, column};
}

// A string as an error message quotes it: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted_for_message(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool is_integer_text(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

std::string float_for_message(double value) {
  auto text = fmt::format("{}", value);
  if (text.find_first_not_of("-0123456789") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// The first invalid byte of a UTF-8 text, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    if (i + length > size) {
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (next < min || next > max) {
        return i;
      }
    }
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

void Cursor::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      break;
    }
    ++pos_;
  }
}

std::optional<char> Cursor::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) {
    return std::nullopt;
  }
  return text_[pos_];
}

ReadError Cursor::error_after(std::size_t consumed, std::string message) const {
  return error_at(text_, consumed, std::move(message));
}

ReadError Cursor::error_here(std::string message) const {
  return error_after(pos_, std::move(message));
}

ReadError Cursor::error_at_next(std::string message) const {
  return error_after(pos_ + 1, std::move(message));
}

ReadStatus Cursor::enter() {
  if (depth_ >= MAX_DEPTH) {
    return std::unexpected(error_at_next("recursion limit exceeded"));
  }
  ++depth_;
  return {};
}

ReadStatus Cursor::parse_literal(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    if (text_[pos_] != expected) {
      return std::unexpected(error_at_next("expected ident"));
    }
    ++pos_;
  }
  return {};
}

ReadStatus Cursor::scan_number(std::string_view& token) {
  const std::size_t start = pos_;
  const auto at_end = [this] { return pos_ >= text_.size(); };
  const auto digits = [this] {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  };
  if (text_[pos_] == '-') {
    ++pos_;
  }
  if (at_end()) {
    return std::unexpected(error_here("EOF while parsing a value"));
  }
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) {
      return std::unexpected(error_at_next("invalid number"));
    }
  } else if (is_digit(text_[pos_])) {
    digits();
  } else {
    return std::unexpected(error_at_next("invalid number"));
  }
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    digits();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    digits();
  }
  token = text_.substr(start, pos_ - start);
  return {};
}

ReadStatus Cursor::parse_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    const char c = text_[pos_];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::unexpected(error_at_next("invalid escape"));
    }
    ++pos_;
    out = out * 16 + digit;
  }
  return {};
}

// After the opening quote, up to and including the closing one.
ReadStatus Cursor::parse_string_body(std::string& out) {
  out.clear();
  for (;;) {
    if (pos_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      // Copy the run of plain bytes in one go.
      const auto end = text_.find_first_of("\"\\", pos_);
      const auto stop = end == std::string_view::npos ? text_.size() : end;
      std::size_t run = pos_;
      while (run < stop && static_cast<unsigned char>(text_[run]) >= 0x20) ++run;
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) {
      return std::unexpected(error_here("EOF while parsing a string"));
    }
    const char escape = text_[pos_++];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (auto hex = parse_hex4(cp); !hex) return hex;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_here("lone trailing surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (auto hex = parse_hex4(low); !hex) return hex;
          if (low < 0xDC00 || low > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        support::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
  }
}

ReadError Cursor::invalid_type(std::string_view expected) {
  const auto next = peek();
  if (!next) {
    return error_here("EOF while parsing a value");
  }
  std::string what;
  switch (*next) {
    case 'n':
      ++pos_;
      if (auto literal = parse_literal("ull"); !literal) return literal.error();
      what = "null";
      break;
    case 't':
    case 'f': {
      const bool value = *next == 't';
      ++pos_;
      if (auto literal = parse_literal(value ? "rue" : "alse"); !literal) return literal.error();
      what = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++pos_;
      std::string value;
      if (auto parsed = parse_string_body(value); !parsed) return parsed.error();
      what = "string " + quoted_for_message(value);
      break;
    }
    case '[':
      ++pos_;
      what = "sequence";
      break;
    case '{':
      ++pos_;
      what = "map";
      break;
    default: {
      if (*next != '-' && !is_digit(*next)) {
        return error_at_next("expected value");
      }
      std::string_view token;
      if (auto scanned = scan_number(token); !scanned) return scanned.error();
      if (is_integer_text(token) && token.size() <= 19) {
        what = fmt::format("integer `{}`", token);
      } else {
        const double value = std::strtod(std::string(token).c_str(), nullptr);
        if (!std::isfinite(value)) return error_here("number out of range");
        what = fmt::format("floating point `{}`", float_for_message(value));
      }
    }
  }
  return error_here(fmt::format("invalid type: {}, expected {}", what, expected));
}

ReadStatus Cursor::read_bool(bool& out, std::string_view expected) {
  const auto next = peek();
  if (next == 't' || next == 'f') {
    ++pos_;
    if (auto literal = parse_literal(*next == 't' ? "rue" : "alse"); !literal) return literal;
    out = *next == 't';
    return {};
  }
  return std::unexpected(invalid_type(expected));
}

ReadStatus Cursor::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const auto next = peek();
  if (!next || (*next != '-' && !is_digit(*next))) {
    return std::unexpected(invalid_type(expected));
  }
  std::string_view token;
  if (auto scanned = scan_number(token); !scanned) return scanned;
  if (!is_integer_text(token)) {
    const double value = std::strtod(std::string(token).c_str(), nullptr);
    if (!std::isfinite(value)) return std::unexpected(error_here("number out of range"));
    return std::unexpected(
        error_here(fmt::format("invalid type: floating point `{}`, expected {}", float_for_message(value), expected)));
  }
  const auto out_of_range = [&] {
    return std::unexpected(error_here(fmt::format("invalid value: integer `{}`, expected {}", token, expected)));
  };
  if (token.front() == '-') {
    return out_of_range();
  }
  std::uint64_t value = 0;
  for (const char digit : token) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return out_of_range();
    }
    value = value * 10 + d;
  }
  if (value > max) {
    return out_of_range();
  }
  out = value;
  return {};
}

ReadStatus Cursor::read_string(std::string& out, std::string_view expected) {
  if (peek() != '"') {
    return std::unexpected(invalid_type(expected));
  }
  ++pos_;
  return parse_string_body(out);
}

Result<bool, ReadError> Cursor::read_null_if_next() {
  if (peek() != 'n') {
    return false;
  }
  ++pos_;
  if (auto literal = parse_literal("ull"); !literal) {
    return std::unexpected(std::move(literal.error()));
  }
  return true;
}

ReadStatus Cursor::begin_array(std::string_view expected) {
  if (peek() != '[') {
    return std::unexpected(invalid_type(expected));
  }
  if (auto entered = enter(); !entered) return entered;
  ++pos_;
  return {};
}

Result<bool, ReadError> Cursor::next_element(bool first) {
  const auto next = peek();
  if (!next) {
    return std::unexpected(error_here("EOF while parsing a list"));
  }
  if (*next == ']') {
    ++pos_;
    return false;
  }
  if (first) {
    return true;
  }
  if (*next != ',') {
    return std::unexpected(error_at_next("expected `,` or `]`"));
  }
  ++pos_;
  if (peek() == ']') {
    return std::unexpected(error_at_next("trailing comma"));
  }
  return true;
}

ReadStatus Cursor::begin_object(std::string_view expected) {
  if (peek() != '{') {
    return std::unexpected(invalid_type(expected));
  }
  if (auto entered = enter(); !entered) return entered;
  ++pos_;
  return {};
}

Result<std::optional<std::string>, ReadError> Cursor::next_key(bool first) {
  auto next = peek();
  if (!next) {
    return std::unexpected(error_here("EOF while parsing an object"));
  }
  if (*next == '}') {
    ++pos_;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (*next != ',') {
      return std::unexpected(error_at_next("expected `,` or `}`"));
    }
    ++pos_;
    next = peek();
    if (!next) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    if (*next == '}') {
      return std::unexpected(error_at_next("trailing comma"));
    }
  }
  if (*next != '"') {
    return std::unexpected(error_at_next("key must be a string"));
  }
  ++pos_;
  std::string key;
  if (auto parsed = parse_string_body(key); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return std::optional<std::string>(std::move(key));
}

ReadStatus Cursor::expect_colon() {
  const auto next = peek();
  if (!next) {
    return std::unexpected(error_here("EOF while parsing an object"));
  }
  if (*next != ':') {
    return std::unexpected(error_at_next("expected `:`"));
  }
  ++pos_;
  return {};
}

ReadStatus Cursor::skip_value() {
  const auto next = peek();
  if (!next) {
    return std::unexpected(error_here("EOF while parsing a value"));
  }
  switch (*next) {
    case 'n':
      ++pos_;
      return parse_literal("ull");
    case 't':
      ++pos_;
      return parse_literal("rue");
    case 'f':
      ++pos_;
      return parse_literal("alse");
    case '"': {
      ++pos_;
      std::string ignored;
      return parse_string_body(ignored);
    }
    case '[': {
      if (auto begun = begin_array("a sequence"); !begun) return begun;
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto skipped = skip_value(); !skipped) return skipped;
      }
      end_container();
      return {};
    }
    case '{': {
      if (auto begun = begin_object("a map"); !begun) return begun;
      for (bool first = true;; first = false) {
        auto key = next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto colon = expect_colon(); !colon) return colon;
        if (auto skipped = skip_value(); !skipped) return skipped;
      }
      end_container();
      return {};
    }
    default: {
      if (*next != '-' && !is_digit(*next)) {
        return std::unexpected(error_at_next("expected value"));
      }
      std::string_view token;
      return scan_number(token);
    }
  }
}

ReadStatus Cursor::finish() {
  if (peek()) {
    return std::unexpected(error_at_next("trailing characters"));
  }
  return {};
}

ValueReader<bool> boolean() {
  return [](Cursor& cursor, bool& out) { return cursor.read_bool(out, "a boolean"); };
}

ValueReader<std::string> string() {
  return [](Cursor& cursor, std::string& out) { return cursor.read_string(out, "a string"); };
}

namespace detail {

ReadStatus read_record(Cursor& cursor, std::string_view name, const std::vector<FieldSlot>& fields, void* out) {
  const auto expected = fmt::format("struct {}", name);
  const auto next = cursor.peek();
  if (next == '[') {
    if (auto begun = cursor.begin_array(expected); !begun) return begun;
    std::size_t count = 0;
    for (bool first = true;; first = false) {
      auto more = cursor.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (count == fields.size()) {
        return std::unexpected(cursor.error_at_next("trailing characters"));
      }
      if (auto read = fields[count].read(cursor, out); !read) return read;
      ++count;
    }
    cursor.end_container();
    for (std::size_t i = count; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::Required) {
        return std::unexpected(cursor.error_here(
            fmt::format("invalid length {}, expected struct {} with {} elements", count, name, fields.size())));
      }
    }
    return {};
  }
  if (next != '{') {
    return std::unexpected(cursor.invalid_type(expected));
  }
  if (auto begun = cursor.begin_object(expected); !begun) return begun;
  std::vector<bool> seen(fields.size(), false);
  for (bool first = true;; first = false) {
    auto key = cursor.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldSlot& f) { return f.key == **key; });
    if (field == fields.end()) {
      if (auto colon = cursor.expect_colon(); !colon) return colon;
      if (auto skipped = cursor.skip_value(); !skipped) return skipped;
      continue;
    }
    const auto index = static_cast<std::size_t>(field - fields.begin());
    if (seen[index]) {
      return std::unexpected(cursor.error_here(fmt::format("duplicate field `{}`", field->key)));
    }
    seen[index] = true;
    if (auto colon = cursor.expect_colon(); !colon) return colon;
    if (auto read = field->read(cursor, out); !read) return read;
  }
  cursor.end_container();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) {
      return std::unexpected(cursor.error_here(fmt::format("missing field `{}`", fields[i].key)));
    }
  }
  return {};
}

ReadStatus check_utf8(std::string_view text) {
  const auto bad = first_invalid_utf8(text);
  if (bad == std::string_view::npos) {
    return {};
  }
  return std::unexpected(error_at(text, bad + 1, "invalid unicode code point"));
}

}  // namespace detail
}  // namespace brivon::support::json
