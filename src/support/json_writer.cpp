/*
 * Builds JSON text by appending to one string as calls arrive. Each value-writing method first
 * calls before_value, which uses the frame stack and the after-key flag to decide whether a comma
 * and, in pretty style, a line break with indent go in front. begin_object and begin_array push a
 * frame, and end_object and end_array pop it through close, so the indent depth is the number of
 * open containers. Callers keep begin and end calls paired and give key before each object member.
 */
#include "src/support/json_writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace brivon::support {

void append_json_quoted(std::string& out, std::string_view value) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(HEX[(static_cast<unsigned char>(c) >> 4) & 0x0F]);
          out.push_back(HEX[static_cast<unsigned char>(c) & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string json_quote(std::string_view value) {
  std::string out;
  // Reserves room for the text and its two quotes; escapes may still grow the string.
  out.reserve(value.size() + 2);
  append_json_quoted(out, value);
  return out;
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  // The indent is two spaces for each open container at the time of the call. close pops before
  // calling this, so a closing bracket sits one level out.
  out_.append(stack_.size() * 2, ' ');
}

// A value right after a key gets no separator, because key already wrote one before the key. A
// top-level value (empty stack) gets none either. Otherwise a comma goes before every member
// except the first of its container.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) {
    return;
  }
  if (stack_.back().has_members) {
    out_.push_back(',');
  }
  stack_.back().has_members = true;
  if (style_ == Style::Pretty) {
    newline_indent();
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  // Read before popping. An empty container closes as "{}" or "[]" with no line break, even in
  // pretty style.
  const bool had_members = !stack_.empty() && stack_.back().has_members;
  if (!stack_.empty()) {
    stack_.pop_back();
  }
  if (style_ == Style::Pretty && had_members) {
    newline_indent();
  }
  out_.push_back(bracket);
  return *this;
}

JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Makes the next value skip the separator in before_value.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  append_json_quoted(out_, value);
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  // NaN and infinities have no JSON form, so they are written as null.
  if (!std::isfinite(value)) {
    out_ += "null";
    return *this;
  }
  std::string text = fmt::format("{}", value);
  // The shortest form of 1.0 is "1". Appending ".0" keeps it reading back as a double, while a
  // text that already has '.' or 'e' is left as it is.
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// Counts as one value for separators; the text is written as given.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace brivon::support
