#pragma once
// Strict reading of JSON records (the settings file, the update feed) from a description of their
// fields. The rules are those of a typed JSON reader:
//   - keys match exactly; a described key given twice is an error ("duplicate field `key`");
//     unknown keys are skipped whatever their value; a missing key keeps the record's default,
//     or is an error ("missing field `key`") for a required field;
//   - a record may also be given positionally, as an array of at most as many values as it has
//     fields, in field order;
//   - unsigned integers are checked on the number's own text: a minus sign, fraction or
//     exponent is an error, and so is a value outside the field's range;
//   - after the document's value only white space (space, tab, LF, CR) may follow.
// Error texts name what was expected ("invalid type: string \"x\", expected struct Settings") and
// end with " at line {} column {}" (1-based line, column counted in bytes).
//
//   struct Asset { std::string name; std::string url; };
//   const auto asset = json::Record<Asset>("Asset")
//       .field("name", &Asset::name, json::string(), json::Presence::Required)
//       .field("url", &Asset::url, json::string(), json::Presence::Required);
//   auto parsed = json::read_document(text, asset);
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/support/result.hpp"

namespace brivon::support::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

using ReadStatus = std::expected<void, ReadError>;

// A strict JSON tokenizer over one text that knows the line and column of every byte. Value
// readers use it; each call skips the white space before its token.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next byte after white space, without consuming it; nothing at the end of the text.
  [[nodiscard]] std::optional<char> peek();

  [[nodiscard]] ReadStatus read_bool(bool& out, std::string_view expected);
  [[nodiscard]] ReadStatus read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  [[nodiscard]] ReadStatus read_string(std::string& out, std::string_view expected);
  // Consumes a null when one comes next; true when it did.
  [[nodiscard]] Result<bool, ReadError> read_null_if_next();

  // Containers. begin_* consume the opening bracket (or fail with "invalid type" when another
  // value comes next). next_element / next_key answer false / nothing once the closing bracket
  // is consumed; `first` is true for the first call after begin_*. After a key, expect_colon
  // consumes the colon before its value; end_container closes what begin_* opened.
  [[nodiscard]] ReadStatus begin_array(std::string_view expected);
  [[nodiscard]] Result<bool, ReadError> next_element(bool first);
  [[nodiscard]] ReadStatus begin_object(std::string_view expected);
  [[nodiscard]] Result<std::optional<std::string>, ReadError> next_key(bool first);
  [[nodiscard]] ReadStatus expect_colon();
  void end_container() { --depth_; }

  // Reads and drops one value of any kind (still checked for well-formedness).
  [[nodiscard]] ReadStatus skip_value();

  // Consumes the next value and answers "invalid type: <what it was>, expected <expected>".
  [[nodiscard]] ReadError invalid_type(std::string_view expected);

  // Succeeds when only white space is left.
  [[nodiscard]] ReadStatus finish();

  // An error at the last consumed byte, or at the next one.
  [[nodiscard]] ReadError error_here(std::string message) const;
  [[nodiscard]] ReadError error_at_next(std::string message) const;

 private:
  void skip_white_space();
  [[nodiscard]] ReadError error_after(std::size_t consumed, std::string message) const;
  [[nodiscard]] ReadStatus enter();
  [[nodiscard]] ReadStatus parse_literal(std::string_view rest);
  [[nodiscard]] ReadStatus scan_number(std::string_view& token);
  [[nodiscard]] ReadStatus parse_string_body(std::string& out);
  [[nodiscard]] ReadStatus parse_hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Reads one value into `out`.
template <class T>
using ValueReader = std::function<ReadStatus(Cursor&, T&)>;

[[nodiscard]] ValueReader<bool> boolean();
[[nodiscard]] ValueReader<std::string> string();

// An unsigned integer of T's range (or up to `max`), named "u8", "u16", "u32" or "u64" in errors.
template <std::unsigned_integral T>
[[nodiscard]] ValueReader<T> unsigned_integer(T max = std::numeric_limits<T>::max()) {
  // Static, so that the lambda below may use it without a capture under every compiler.
  static constexpr std::string_view name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  return [max](Cursor& cursor, T& out) -> ReadStatus {
    std::uint64_t value = 0;
    if (auto read = cursor.read_unsigned(value, max, name); !read) {
      return read;
    }
    out = static_cast<T>(value);
    return {};
  };
}

// JSON null or the inner value.
template <class T>
[[nodiscard]] ValueReader<std::optional<T>> nullable(ValueReader<T> inner) {
  return [inner = std::move(inner)](Cursor& cursor, std::optional<T>& out) -> ReadStatus {
    auto null = cursor.read_null_if_next();
    if (!null) {
      return std::unexpected(std::move(null.error()));
    }
    if (*null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto read = inner(cursor, value); !read) {
      return read;
    }
    out = std::move(value);
    return {};
  };
}

template <class T>
[[nodiscard]] ValueReader<std::vector<T>> array_of(ValueReader<T> element) {
  return [element = std::move(element)](Cursor& cursor, std::vector<T>& out) -> ReadStatus {
    if (auto begun = cursor.begin_array("a sequence"); !begun) {
      return begun;
    }
    std::vector<T> values;
    for (bool first = true;; first = false) {
      auto more = cursor.next_element(first);
      if (!more) {
        return std::unexpected(std::move(more.error()));
      }
      if (!*more) {
        break;
      }
      T value{};
      if (auto read = element(cursor, value); !read) {
        return read;
      }
      values.push_back(std::move(value));
    }
    cursor.end_container();
    out = std::move(values);
    return {};
  };
}

// An object of any keys; a key given twice keeps its later value.
template <class T>
[[nodiscard]] ValueReader<std::map<std::string, T>> string_map(ValueReader<T> value_reader) {
  return [value_reader = std::move(value_reader)](Cursor& cursor, std::map<std::string, T>& out) -> ReadStatus {
    if (auto begun = cursor.begin_object("a map"); !begun) {
      return begun;
    }
    std::map<std::string, T> values;
    for (bool first = true;; first = false) {
      auto key = cursor.next_key(first);
      if (!key) {
        return std::unexpected(std::move(key.error()));
      }
      if (!*key) {
        break;
      }
      if (auto colon = cursor.expect_colon(); !colon) {
        return colon;
      }
      T value{};
      if (auto read = value_reader(cursor, value); !read) {
        return read;
      }
      values.insert_or_assign(std::move(**key), std::move(value));
    }
    cursor.end_container();
    out = std::move(values);
    return {};
  };
}

enum class Presence : std::uint8_t {
  Defaulted,  // a missing key keeps the value the record's default constructor gives it
  Required,   // a missing key is an error
};

namespace detail {

struct FieldSlot {
  std::string key;
  Presence presence;
  std::function<ReadStatus(Cursor&, void*)> read;
};

// The record reading shared by every record type; `out` is a default-constructed record.
[[nodiscard]] ReadStatus read_record(Cursor& cursor, std::string_view name, const std::vector<FieldSlot>& fields,
                                     void* out);

}  // namespace detail

// The description of a record type R: its name ("Settings" reads as "struct Settings" in errors)
// and its fields in order, each with its key, member, value reader and presence rule.
template <class R>
class Record {
 public:
  explicit Record(std::string name) : name_(std::move(name)) {}

  template <class T>
  Record&& field(std::string key, T R::*member, ValueReader<T> reader, Presence presence = Presence::Defaulted) && {
    add(std::move(key), member, std::move(reader), presence);
    return std::move(*this);
  }
  template <class T>
  Record& field(std::string key, T R::*member, ValueReader<T> reader, Presence presence = Presence::Defaulted) & {
    add(std::move(key), member, std::move(reader), presence);
    return *this;
  }

  [[nodiscard]] const std::string& name() const { return name_; }

  // Reads a record; `out` is replaced only on success.
  [[nodiscard]] ReadStatus read(Cursor& cursor, R& out) const {
    R value{};
    if (auto read = detail::read_record(cursor, name_, fields_, &value); !read) {
      return read;
    }
    out = std::move(value);
    return {};
  }

 private:
  template <class T>
  void add(std::string key, T R::*member, ValueReader<T> reader, Presence presence) {
    fields_.push_back(detail::FieldSlot{
        std::move(key), presence, [member, reader = std::move(reader)](Cursor& cursor, void* record) {
          return reader(cursor, static_cast<R*>(record)->*member);
        }});
  }

  std::string name_;
  std::vector<detail::FieldSlot> fields_;
};

// A nested record value.
template <class R>
[[nodiscard]] ValueReader<R> record(Record<R> description) {
  auto shared = std::make_shared<const Record<R>>(std::move(description));
  return [shared](Cursor& cursor, R& out) { return shared->read(cursor, out); };
}

// Reads a whole document holding one value; only white space may follow it. The text must be
// valid UTF-8 (an invalid byte is reported as an error at its position).
template <class T>
[[nodiscard]] Result<T, ReadError> read_document(std::string_view text, const ValueReader<T>& reader);

namespace detail {
[[nodiscard]] ReadStatus check_utf8(std::string_view text);
}

template <class T>
Result<T, ReadError> read_document(std::string_view text, const ValueReader<T>& reader) {
  if (auto valid = detail::check_utf8(text); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  Cursor cursor(text);
  T value{};
  if (auto read = reader(cursor, value); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto finished = cursor.finish(); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return value;
}

template <class R>
[[nodiscard]] Result<R, ReadError> read_document(std::string_view text, const Record<R>& description) {
  const ValueReader<R> reader = [&description](Cursor& cursor, R& out) { return description.read(cursor, out); };
  return read_document(text, reader);
}

}  // namespace brivon::support::json
