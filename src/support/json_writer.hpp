#pragma once
// A JSON writer that keeps members in the order they are written, in two exact forms:
//   compact: no white space at all;
//   pretty: two-space indent, "key": value, one member or element per line, LF line ends,
//           "{}" and "[]" for empty containers, no line end after the last closing bracket.
// Strings are escaped the standard way: \" \\ \b \f \n \r \t, other control characters as
// \u00XX (lower-case hex), everything else, non-ASCII included, as UTF-8 bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivon::support {

class JsonWriter {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };

  explicit JsonWriter(Style style = Style::Compact) : style_(style) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& number(std::int64_t value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& number(int value) { return number(static_cast<std::int64_t>(value)); }
  JsonWriter& number(unsigned value) { return number(static_cast<std::uint64_t>(value)); }
  JsonWriter& number(std::uint16_t value) { return number(static_cast<std::uint64_t>(value)); }
  // The shortest text that reads back as the same double ("0.1", "1.0"); non-finite values as null.
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value that is already JSON text, written as it stands.
  JsonWriter& raw(std::string_view json);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  JsonWriter& close(char bracket);

  struct Frame {
    bool has_members = false;
  };
  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

// The JSON string literal of a text, with the escaping above.
[[nodiscard]] std::string json_quote(std::string_view value);
void append_json_quoted(std::string& out, std::string_view value);

}  // namespace brivon::support
