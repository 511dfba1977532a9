// The page bridge. Pages post JSON texts; the native side answers by running
// `window.__BRIVON_IPC__.__receive(<literal>)` in the page. Whatever comes back from the program
// or from another page is parsed and written again before it is placed in that script, with every
// character outside ASCII escaped (U+2028 and U+2029 included), so a value can only ever be read
// as data and never run as code.
#include "platform/common/framework/bridge.hpp"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <variant>

namespace brivon::platform::framework::bridge {
namespace {

using rapidjson::Document;
using rapidjson::Value;

// Texts are read without recursion (the iterative parser), and any text that passes on to a page
// or to the program is copied event by event from the parser to the writer, numbers as their own
// text: no value is ever converted to a double and back, so every number keeps its full value.
// (The reader's own full-precision conversion gets some long numbers wrong.)
constexpr unsigned READ_FLAGS = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
constexpr unsigned COPY_FLAGS = READ_FLAGS | rapidjson::kParseNumbersAsStringsFlag;

template <class Target>
FwResult<std::string> write_value(const Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, Target> writer(buffer);
  // A value the writer cannot finish leaves a cut text in the buffer, never to be sent.
  if (!value.Accept(writer)) return std::unexpected(std::string("the value could not be written as JSON"));
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a backslash-u escape (six characters) at `at`, if one stands there.
std::optional<std::uint32_t> unicode_escape_at(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    char c = json[k];
    if (!is_hex(c)) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// A text refused before it is parsed, for one of the limits.
enum class Limit : std::uint8_t { Depth, Nul };
struct Refusal {
  Limit limit;
  std::string text;
};

// Checks what the parser cannot be trusted with, before it runs: the nesting depth (every
// reader and writer of the value keeps a stack per level) and NUL bytes (which the parser takes
// for the end of the text, so that "[1]" followed by a NUL and anything would pass as "[1]").
// The same pass turns every escaped lone surrogate (which JavaScript strings may hold, and
// which no UTF-8 text can) into an escaped U+FFFD of the same length, so offsets in parse errors
// still point into the original text. Other malformed text is left for the parser to report.
std::expected<std::string, Refusal> prepare(std::string_view json) {
  std::string text(json);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return std::unexpected(Refusal{Limit::Nul, fmt::format("NUL byte at offset {}", i)});
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > MAX_NESTING) {
          return std::unexpected(
              Refusal{Limit::Depth, fmt::format("nested deeper than {} levels at offset {}", MAX_NESTING, i)});
        }
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    auto unit = unicode_escape_at(text, i);
    if (!unit) {
      ++i;  // the escaped character, whatever it is
      continue;
    }
    bool high = *unit >= 0xd800 && *unit <= 0xdbff;
    bool low = *unit >= 0xdc00 && *unit <= 0xdfff;
    if (high) {
      auto next = unicode_escape_at(text, i + 6);
      if (next && *next >= 0xdc00 && *next <= 0xdfff) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
  return text;
}

std::string parse_error_text(const rapidjson::ParseResult& result) {
  return fmt::format("{} at offset {}", rapidjson::GetParseError_En(result.Code()), result.Offset());
}

// Passes the events of a parse on to a writer: all of them, or with `member` only those of the
// first member of that name of the top-level object.
template <class Target>
class Copier {
 public:
  using Ch = char;
  explicit Copier(std::optional<std::string_view> member) : writer_(buffer_), member_(member), copying_(!member) {}

  bool Null() { return scalar([this] { return writer_.Null(); }); }
  bool Bool(bool value) { return scalar([&] { return writer_.Bool(value); }); }
  // Numbers come as their text (RawNumber); the typed forms are part of the handler contract.
  bool Int(int value) { return scalar([&] { return writer_.Int(value); }); }
  bool Uint(unsigned value) { return scalar([&] { return writer_.Uint(value); }); }
  bool Int64(std::int64_t value) { return scalar([&] { return writer_.Int64(value); }); }
  bool Uint64(std::uint64_t value) { return scalar([&] { return writer_.Uint64(value); }); }
  bool Double(double value) { return scalar([&] { return writer_.Double(value); }); }
  bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
    return scalar([&] { return writer_.RawValue(text, length, rapidjson::kNumberType); });
  }
  bool String(const Ch* text, rapidjson::SizeType length, bool) {
    return scalar([&] { return writer_.String(text, length); });
  }
  bool StartObject() { return open([this] { return writer_.StartObject(); }); }
  bool Key(const Ch* text, rapidjson::SizeType length, bool) {
    if (copying_) return writer_.Key(text, length);
    if (depth_ == 1 && !found_ && std::string_view(text, length) == *member_) {
      found_ = true;
      copying_ = true;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType members) { return close([&] { return writer_.EndObject(members); }); }
  bool StartArray() { return open([this] { return writer_.StartArray(); }); }
  bool EndArray(rapidjson::SizeType elements) { return close([&] { return writer_.EndArray(elements); }); }

  [[nodiscard]] bool found() const { return !member_ || found_; }
  [[nodiscard]] std::string text() const { return {buffer_.GetString(), buffer_.GetSize()}; }

 private:
  // The copy of a member ends when its value is complete, back at the top-level object.
  void value_done() {
    if (member_ && depth_ == 1) copying_ = false;
  }
  template <class Write>
  bool scalar(Write write) {
    if (!copying_) return true;
    bool ok = write();
    value_done();
    return ok;
  }
  template <class Write>
  bool open(Write write) {
    ++depth_;
    return !copying_ || write();
  }
  template <class Write>
  bool close(Write write) {
    --depth_;
    if (!copying_) return true;
    bool ok = write();
    value_done();
    return ok;
  }

  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, Target> writer_;
  std::optional<std::string_view> member_;
  bool copying_;
  bool found_ = false;
  std::size_t depth_ = 0;
};

// `json` written again (whole, or the value of one top-level member; nothing when there is no
// such member) with the characters that Target cannot hold escaped.
template <class Target>
FwResult<std::optional<std::string>> copy_json(std::string_view json, std::optional<std::string_view> member = {}) {
  auto text = prepare(json);
  if (!text) return std::unexpected(text.error().text);
  Copier<Target> copier(member);
  rapidjson::MemoryStream memory(text->data(), text->size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
  rapidjson::Reader reader;
  auto result = reader.Parse<COPY_FLAGS>(stream, copier);
  if (result.Code() == rapidjson::kParseErrorTermination) {
    return std::unexpected(std::string("the value could not be written as JSON"));
  }
  if (result.IsError()) return std::unexpected(parse_error_text(result));
  if (!copier.found()) return std::optional<std::string>{};
  return std::optional<std::string>(copier.text());
}

// A parsed text, or why not: a refusal for a limit, or the parser's error.
std::expected<Document, std::variant<Refusal, std::string>> parse_checked(std::string_view json) {
  auto text = prepare(json);
  if (!text) return std::unexpected(std::move(text.error()));
  Document document;
  document.Parse<READ_FLAGS>(text->data(), text->size());
  if (document.HasParseError()) {
    return std::unexpected(fmt::format("{} at offset {}", rapidjson::GetParseError_En(document.GetParseError()),
                                       document.GetErrorOffset()));
  }
  return document;
}

FwResult<Document> parse(std::string_view json) {
  auto document = parse_checked(json);
  if (document) return std::move(*document);
  if (auto* refusal = std::get_if<Refusal>(&document.error())) return std::unexpected(std::move(refusal->text));
  return std::unexpected(std::move(std::get<std::string>(document.error())));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The call id of a message refused unread, when it stands at the start: the message opens an
// object whose members before "id" have plain values (strings, numbers, true, false, null) and
// "id" is an unsigned integer. The transport script writes "kind" and then "id" first. Like the
// whole reading of a message, the first "id" counts; a key written with escapes is not "id".
std::optional<std::uint64_t> leading_id(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && is_space(text[at])) ++at;
  };
  // A string from its opening quote; false when it does not end or holds a control character.
  auto skip_string = [&]() -> bool {
    for (++at; at < text.size(); ++at) {
      auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        ++at;
        return true;
      }
    }
    return false;
  };
  auto is_number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };

  skip_space();
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  for (;;) {
    skip_space();
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::size_t key_start = at + 1;
    if (!skip_string()) return std::nullopt;
    std::string_view key = text.substr(key_start, at - 1 - key_start);
    skip_space();
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    ++at;
    skip_space();
    if (at >= text.size()) return std::nullopt;
    if (key == "id") {
      // A JSON integer without sign, fraction or exponent that fits in 64 bits.
      std::size_t start = at;
      std::uint64_t id = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        auto digit = static_cast<std::uint64_t>(text[at] - '0');
        if (id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
        ++at;
      }
      if (at == start || (text[start] == '0' && at - start > 1)) return std::nullopt;
      skip_space();
      if (at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
      return id;
    }
    if (text[at] == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (text.substr(at, 4) == "true" || text.substr(at, 4) == "null") {
      at += 4;
    } else if (text.substr(at, 5) == "false") {
      at += 5;
    } else if (is_number_char(text[at])) {
      while (at < text.size() && is_number_char(text[at])) ++at;
    } else {
      return std::nullopt;  // an array or an object, or no value at all
    }
    skip_space();
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

// The answer texts of the three limits.
constexpr std::string_view TOO_LARGE = "message too large";
constexpr std::string_view TOO_DEEP = "message nested too deeply";
constexpr std::string_view HOLDS_NUL = "message holds a NUL byte";

MessageError refused(std::string text, std::optional<std::uint64_t> id) {
  MessageError error;
  error.text = std::move(text);
  error.id = id;
  return error;
}

MessageError over_limit(std::string_view message, std::string_view text, std::string detail) {
  return MessageError{std::string(text), leading_id(message), true, std::move(detail)};
}

void answer(Page& page, std::uint64_t id, bool ok, std::string_view literal) {
  page.run_script(response_script(id, ok, literal));
}
void reject(Page& page, std::uint64_t id, std::string_view text) { answer(page, id, false, quote(text)); }

std::string not_allowed(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }

// Argument readers: a missing key or a value of the wrong type ends the call with a text that
// names the key and the operation.
FwResult<std::string> string_arg(const Value& args, std::string_view cmd, const char* key) {
  auto found = args.FindMember(key);
  if (found == args.MemberEnd())
    return std::unexpected(fmt::format("missing required key {} for command {}", key, cmd));
  if (!found->value.IsString()) {
    return std::unexpected(fmt::format("invalid value for key {} of command {}: expected a string", key, cmd));
  }
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

FwResult<std::optional<std::string>> optional_string_arg(const Value& args, std::string_view cmd, const char* key) {
  auto found = args.FindMember(key);
  if (found == args.MemberEnd() || found->value.IsNull()) return std::optional<std::string>{};
  if (!found->value.IsString()) {
    return std::unexpected(fmt::format("invalid value for key {} of command {}: expected a string", key, cmd));
  }
  return std::optional<std::string>(std::string(found->value.GetString(), found->value.GetStringLength()));
}

FwResult<std::uint64_t> id_arg(const Value& args, std::string_view cmd, const char* key) {
  auto found = args.FindMember(key);
  if (found == args.MemberEnd())
    return std::unexpected(fmt::format("missing required key {} for command {}", key, cmd));
  if (!found->value.IsUint64()) {
    return std::unexpected(
        fmt::format("invalid value for key {} of command {}: expected an unsigned integer", key, cmd));
  }
  return found->value.GetUint64();
}

FwResult<std::string> event_arg(const Value& args, std::string_view cmd) {
  auto event = string_arg(args, cmd, "event");
  if (!event) return event;
  if (event->empty())
    return std::unexpected(fmt::format("invalid value for key event of command {}: empty event name", cmd));
  return event;
}

std::string bool_literal(bool value) { return value ? "true" : "false"; }

// A framework operation after the permission check: the answer's JSON literal or an error text.
FwResult<std::string> run_operation(Host& host, Page& page, std::string_view cmd, const Value& args,
                                    std::string_view args_json) {
  const ApplicationContext& context = host.host_app().context();
  auto status_answer = [](const FwStatus& status) -> FwResult<std::string> {
    if (!status) return std::unexpected(status.error());
    return std::string("null");
  };
  auto bool_answer = [](const FwResult<bool>& value) -> FwResult<std::string> {
    if (!value) return std::unexpected(value.error());
    return bool_literal(*value);
  };

  if (cmd == "event:listen") {
    auto event = event_arg(args, cmd);
    if (!event) return std::unexpected(event.error());
    return std::to_string(page.listeners().listen(*event));
  }
  if (cmd == "event:unlisten") {
    auto event = event_arg(args, cmd);
    if (!event) return std::unexpected(event.error());
    auto id = id_arg(args, cmd, "id");
    if (!id) return std::unexpected(id.error());
    page.listeners().unlisten(*event, *id);
    return std::string("null");
  }
  if (cmd == "event:emit") {
    auto event = event_arg(args, cmd);
    if (!event) return std::unexpected(event.error());
    auto payload = copy_json<rapidjson::UTF8<>>(args_json, "payload");
    if (!payload) return std::unexpected(payload.error());
    return status_answer(host.emit_to_pages(*event, payload->value_or("null")));
  }
  if (cmd == "app:version") return quote(context.config.version);
  if (cmd == "app:name") return quote(context.config.product_name);
  if (cmd == "app:identifier") return quote(context.config.identifier);
  if (cmd == "app:framework_version") return quote(host.framework_version());

  if (cmd == "window:is_visible") return bool_answer(page.page_is_visible());
  if (cmd == "window:hide") return status_answer(page.page_hide());
  if (cmd == "window:minimize") return status_answer(page.page_minimize());
  if (cmd == "window:start_dragging") return status_answer(page.start_dragging());
  if (cmd == "window:toggle_maximize") return status_answer(page.toggle_maximize());
  if (cmd == "window:is_maximized") return bool_answer(page.is_maximized());
  if (cmd == "window:is_focused") return bool_answer(page.is_focused());
  if (cmd == "window:outer_size") {
    auto size = page.page_outer_size();
    if (!size) return std::unexpected(size.error());
    return fmt::format("{{\"width\":{},\"height\":{}}}", size->width, size->height);
  }
  if (cmd == "window:scale_factor") {
    auto factor = page.scale_factor();
    if (!factor) return std::unexpected(factor.error());
    Value number(*factor);
    return write_value<rapidjson::ASCII<>>(number);
  }
  if (cmd == "window:title") {
    auto title = page.title();
    if (!title) return std::unexpected(title.error());
    return quote(*title);
  }

  if (cmd == "autostart:enable") return status_answer(host.autostart_enable());
  if (cmd == "autostart:disable") return status_answer(host.autostart_disable());
  if (cmd == "autostart:is_enabled") return bool_answer(host.autostart_is_enabled());

  return std::unexpected(fmt::format("framework operation {} is not available", cmd));
}

// The opener's call: its arguments and scope are checked at once; the URL is opened, and the
// page answered with the outcome, once the host has run it outside the message's handler.
void open_url_later(Host& host, const std::shared_ptr<Page>& page, std::uint64_t id, const Value& args) {
  constexpr std::string_view cmd = "opener:open_url";
  auto url = string_arg(args, cmd, "url");
  if (!url) return reject(*page, id, url.error());
  auto with = optional_string_arg(args, cmd, "with");
  if (!with) return reject(*page, id, with.error());
  std::optional<std::string_view> with_view;
  if (*with) with_view = **with;
  auto allowed = host.host_app().context().permissions->check_open_url(*url, with_view);
  if (!allowed) return reject(*page, id, allowed.error());
  std::weak_ptr<Page> weak = page;
  host.open_url(*url, *with, [weak, id](FwStatus opened) {
    auto target = weak.lock();
    if (!target) return;
    if (opened) {
      answer(*target, id, true, "null");
    } else {
      reject(*target, id, opened.error());
    }
  });
}

void handle_operation(Host& host, const std::shared_ptr<Page>& shared, const Invocation& call) {
  Page& page = *shared;
  const auto& permissions = host.host_app().context().permissions;
  if (!permissions) {
    reject(page, call.id, not_allowed(call.cmd));
    return;
  }
  auto allowed = permissions->check(call.cmd, page.page_label(), page.local_origin());
  if (!allowed) {
    reject(page, call.id, allowed.error());
    return;
  }
  auto args = parse(call.args_json);
  if (!args) {
    reject(page, call.id, fmt::format("invalid arguments for command {}: {}", call.cmd, args.error()));
    return;
  }
  if (call.cmd == "opener:open_url") {
    open_url_later(host, shared, call.id, *args);
    return;
  }
  auto result = run_operation(host, page, call.cmd, *args, call.args_json);
  if (result) {
    answer(page, call.id, true, *result);
  } else {
    reject(page, call.id, result.error());
  }
}

void handle_command(Host& host, const std::shared_ptr<Page>& page, Invocation call) {
  // The program's commands are outside the page permissions, but a document from anywhere other
  // than the application's own assets reaches none of them.
  if (!page->local_origin()) {
    reject(*page, call.id, not_allowed(call.cmd));
    return;
  }
  std::weak_ptr<Page> weak = page;
  Responder responder([weak, id = call.id, name = call.cmd](bool ok, std::string json) {
    auto target = weak.lock();
    if (!target) return;
    auto literal = script_literal(json);
    if (!literal) {
      reject(*target, id, fmt::format("command {} answered a value that is not JSON", name));
      return;
    }
    answer(*target, id, ok, *literal);
  });
  std::string label = page->page_label();
  try {
    host.call_command(CommandCall{std::move(call.cmd), std::move(call.args_json), std::move(label), host.host_app(),
                                  std::move(responder)});
  } catch (...) {
    // The call and its responder are gone by now; the responder answered the page as it went.
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  auto unicode_escape = [&out](std::uint32_t unit) { out += fmt::format("\\u{:04x}", unit); };
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            unicode_escape(byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed becomes U+FFFD, one byte at a time.
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
    std::uint32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0fu : byte & 0x1fu;
    bool valid = length != 0 && byte < 0xf5 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3fu);
      }
    }
    static constexpr std::array<std::uint32_t, 5> MINIMUM{0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < MINIMUM[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) valid = false;
    if (!valid) {
      unicode_escape(0xfffd);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      unicode_escape(0xd800 + (code >> 10));
      unicode_escape(0xdc00 + (code & 0x3ff));
    } else {
      unicode_escape(code);
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

FwResult<std::string> script_literal(std::string_view json) {
  auto literal = copy_json<rapidjson::ASCII<>>(json);
  if (!literal) return std::unexpected(literal.error());
  return std::move(**literal);
}

std::expected<Invocation, MessageError> parse_message(std::string_view text) {
  if (text.size() > MAX_MESSAGE_BYTES) {
    return std::unexpected(
        over_limit(text, TOO_LARGE, fmt::format("{} bytes, at most {}", text.size(), MAX_MESSAGE_BYTES)));
  }
  auto document = parse_checked(text);
  if (!document) {
    if (auto* refusal = std::get_if<Refusal>(&document.error())) {
      return std::unexpected(
          over_limit(text, refusal->limit == Limit::Depth ? TOO_DEEP : HOLDS_NUL, std::move(refusal->text)));
    }
    return std::unexpected(
        refused("page message is not JSON: " + std::get<std::string>(document.error()), std::nullopt));
  }
  if (!document->IsObject()) return std::unexpected(refused("page message is not an object", std::nullopt));
  auto kind = document->FindMember("kind");
  auto id = document->FindMember("id");
  if (id == document->MemberEnd() || !id->value.IsUint64()) {
    return std::unexpected(refused("page message has no call id", std::nullopt));
  }
  Invocation call;
  call.id = id->value.GetUint64();
  if (kind == document->MemberEnd() || !kind->value.IsString() ||
      std::string_view(kind->value.GetString(), kind->value.GetStringLength()) != "invoke") {
    return std::unexpected(refused("page message is not a call", call.id));
  }
  auto cmd = document->FindMember("cmd");
  if (cmd == document->MemberEnd() || !cmd->value.IsString() || cmd->value.GetStringLength() == 0) {
    return std::unexpected(refused("page call names no command", call.id));
  }
  call.cmd.assign(cmd->value.GetString(), cmd->value.GetStringLength());
  auto args = document->FindMember("args");
  if (args == document->MemberEnd() || args->value.IsNull()) {
    call.args_json = "{}";
  } else if (!args->value.IsObject()) {
    return std::unexpected(refused(fmt::format("arguments of command {} are not an object", call.cmd), call.id));
  } else {
    auto written = copy_json<rapidjson::UTF8<>>(text, "args");
    if (!written || !*written) {
      return std::unexpected(refused(
          fmt::format("arguments of command {} could not be read: {}", call.cmd,
                      written ? std::string("no arguments") : written.error()),
          call.id));
    }
    call.args_json = std::move(**written);
  }
  return call;
}

std::string response_script(std::uint64_t id, bool ok, std::string_view literal) {
  return fmt::format("window.__BRIVON_IPC__.__receive({{\"kind\":\"response\",\"id\":{},\"ok\":{},\"value\":{}}});", id,
                     bool_literal(ok), literal);
}

std::string event_script(std::string_view event, std::string_view literal) {
  return fmt::format("window.__BRIVON_IPC__.__receive({{\"kind\":\"event\",\"event\":{},\"payload\":{}}});",
                     quote(event), literal);
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view extension = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPES{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [name, type] : TYPES) {
    if (name == extension) return std::string(type);
  }
  return "application/octet-stream";
}

std::uint64_t PageListeners::listen(const std::string& event) {
  std::uint64_t id = next_id_++;
  by_event_[event].insert(id);
  return id;
}

void PageListeners::unlisten(const std::string& event, std::uint64_t id) {
  auto found = by_event_.find(event);
  if (found == by_event_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) by_event_.erase(found);
}

bool PageListeners::listens(std::string_view event) const { return by_event_.find(event) != by_event_.end(); }

void Host::write_log(LogLevel, std::string_view text) {
  std::fputs(fmt::format("window framework: {}\n", text).c_str(), stderr);
}

void handle_message(Host& host, const std::shared_ptr<Page>& page, std::string_view text) {
  auto parsed = parse_message(text);
  if (!parsed) {
    const MessageError& error = parsed.error();
    std::string reason = error.detail.empty() ? error.text : fmt::format("{} ({})", error.text, error.detail);
    if (error.id) {
      if (error.over_limit && page->first_refusal(true)) {
        host.write_log(LogLevel::Warn, fmt::format("refused call {} from the page of window {}: {}", *error.id,
                                                   page->page_label(), reason));
      }
      reject(*page, *error.id, error.text);
    } else if (page->first_refusal(false)) {
      host.write_log(LogLevel::Warn, fmt::format("dropped a message without a readable call id from the page of "
                                                 "window {}: {}",
                                                 page->page_label(), reason));
    }
    return;
  }
  if (parsed->cmd.find(':') == std::string::npos) {
    handle_command(host, page, std::move(*parsed));
  } else {
    handle_operation(host, page, *parsed);
  }
}

FwStatus deliver_event(const std::vector<std::shared_ptr<Page>>& pages, std::string_view event,
                       std::string_view payload_json) {
  auto literal = script_literal(payload_json);
  if (!literal)
    return std::unexpected(fmt::format("event {} has a payload that is not JSON: {}", event, literal.error()));
  std::string script = event_script(event, *literal);
  for (const auto& page : pages) {
    if (page && page->listeners().listens(event)) page->run_script(script);
  }
  return {};
}

}  // namespace brivon::platform::framework::bridge
