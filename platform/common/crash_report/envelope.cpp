// Wire form of events and sessions, and the envelope around items: one compact JSON header
// line, then per item a header line with its byte length and the payload, each ending in LF.
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/common/crash_report/internal.hpp"

namespace brivon::platform::crash_report::detail {
namespace {

// Appended once in place of each maximal ill-formed subpart, so the repaired text can be longer or
// shorter than its input.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 with `bad` set to the length of its
// maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  // ASCII bytes form a complete sequence by themselves.
  if (lead < 0x80) return 1;
  std::size_t trail = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall through to the
  // rejecting branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  // Only the first trail byte has the narrowed range; once it passes, the bounds reset to
  // 0x80..0xBF for the remaining trail bytes.
  for (std::size_t i = 1; i <= trail; ++i) {
    // On failure `bad` counts the lead plus the trail bytes already accepted: "E2 82" at the end
    // of input fails at i = 2, so both bytes become one replacement, while "E0 80" fails at i = 1,
    // so only the lead is replaced and 0x80 is judged on its own next.
    if (pos + i >= s.size() || byte(pos + i) < low || byte(pos + i) > high) {
      bad = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return trail + 1;
}

// Serves as a fast path so already valid text is written without building a repaired copy.
bool is_valid(std::string_view s) {
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t length = sequence_at(s, pos, bad);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void text(JsonWriter& w, std::string_view value) {
  write_text(w, value);
}

// Writes a key and its string value, both through the same UTF-8 repair, so it belongs inside an
// open object.
void member(JsonWriter& w, std::string_view key, std::string_view value) {
  text(w, key);
  text(w, value);
}

// The writer emits raw text as given, so `json` must already be a complete JSON value; only its
// encoding is repaired here.
void raw(JsonWriter& w, std::string_view json, rapidjson::Type type) {
  write_raw(w, json, type);
}

// Empty fields are left out entirely instead of written as empty strings; entries in `other` are
// spliced in as raw JSON.
void write_user(JsonWriter& w, const User& user) {
  w.StartObject();
  if (!user.id.empty()) member(w, "id", user.id);
  if (!user.email.empty()) member(w, "email", user.email);
  if (!user.username.empty()) member(w, "username", user.username);
  if (!user.ip_address.empty()) member(w, "ip_address", user.ip_address);
  for (const auto& [key, value] : user.other) {
    text(w, key);
    raw(w, value, rapidjson::kObjectType);
  }
  w.EndObject();
}

// Each frame becomes an object holding only its non-empty fields, and lineno appears only when
// present.
void write_stacktrace(JsonWriter& w, const Stacktrace& stack) {
  w.StartObject();
  text(w, "frames");
  w.StartArray();
  for (const auto& frame : stack.frames) {
    w.StartObject();
    if (!frame.function.empty()) member(w, "function", frame.function);
    if (!frame.filename.empty()) member(w, "filename", frame.filename);
    if (!frame.abs_path.empty()) member(w, "abs_path", frame.abs_path);
    if (frame.lineno) {
      text(w, "lineno");
      w.Uint(*frame.lineno);
    }
    if (!frame.module.empty()) member(w, "module", frame.module);
    if (!frame.package.empty()) member(w, "package", frame.package);
    if (!frame.instruction_addr.empty()) member(w, "instruction_addr", frame.instruction_addr);
    if (!frame.vars.empty()) {
      text(w, "vars");
      w.StartObject();
      for (const auto& [key, value] : frame.vars) member(w, key, value);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// Shared by exceptions and threads; each trace key appears only when its optional holds a value.
void write_stacks(JsonWriter& w, const std::optional<Stacktrace>& stack, const std::optional<Stacktrace>& raw_stack) {
  if (stack) {
    text(w, "stacktrace");
    write_stacktrace(w, *stack);
  }
  if (raw_stack) {
    text(w, "raw_stacktrace");
    write_stacktrace(w, *raw_stack);
  }
}

void write_sdk(JsonWriter& w) {
  text(w, "sdk");
  w.StartObject();
  member(w, "name", SDK_NAME);
  member(w, "version", SDK_VERSION);
  w.EndObject();
}

// Frames a payload as a header line carrying its byte length, then the payload, each ending in LF:
// payload "{}" of type "event" gives {"type":"event","length":2}, a newline, "{}" and a newline.
Item make_item(std::string_view type, std::string_view category, const std::string& payload) {
  return Item{std::string(category),
              fmt::format("{{\"type\":\"{}\",\"length\":{}}}\n{}\n", type, payload.size(), payload), std::nullopt};
}

}  // namespace

// Copies each well-formed sequence and emits one replacement per ill-formed subpart, advancing by
// `bad` so the scan resumes right after the bad part; valid input comes back unchanged.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t bad = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = sequence_at(text, pos, bad);
    if (length == 0) {
      out += REPLACEMENT;
      pos += bad;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// The writer is given an explicit length, so the view need not be NUL-terminated; invalid text is
// first repaired by valid_utf8.
void write_text(JsonWriter& w, std::string_view value) {
  if (is_valid(value)) {
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return;
  }
  const std::string valid = valid_utf8(value);
  w.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void write_raw(JsonWriter& w, std::string_view json, rapidjson::Type type) {
  if (is_valid(json)) {
    w.RawValue(json.data(), json.size(), type);
    return;
  }
  const std::string valid = valid_utf8(json);
  w.RawValue(valid.data(), valid.size(), type);
}

// Two lowercase hex digits per byte, in order: bytes 0x01 0xAB give "01ab".
std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  return out;
}

// Uses the first 16 bytes of the build id, zero-padding shorter ids, and formats them as a GUID
// string.
std::string elf_debug_id(std::string_view build_id) {
  std::array<unsigned char, 16> guid{};
  for (std::size_t i = 0; i < guid.size() && i < build_id.size(); ++i) guid[i] = static_cast<unsigned char>(build_id[i]);
  // The first three fields of a GUID are little-endian numbers.
  std::swap(guid[0], guid[3]);
  std::swap(guid[1], guid[2]);
  std::swap(guid[4], guid[5]);
  std::swap(guid[6], guid[7]);
  // Bytes 00 01 ... 0f become "03020100-0504-0706-0809-0a0b0c0d0e0f", since the swaps reverse only
  // bytes 0-3, 4-5 and 6-7.
  const std::string hex = hex_bytes(std::string_view(reinterpret_cast<const char*>(guid.data()), guid.size()));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Flooring to milliseconds and days keeps times before the epoch on the right calendar day with
  // a non-negative time of day; 1.5 s after the epoch gives "1970-01-01T00:00:01.500Z".
  const auto millis = floor<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  const hh_mm_ss clock(millis - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

double epoch_seconds(std::chrono::system_clock::time_point time) {
  // duration_cast truncates toward zero, so sub-millisecond parts are dropped: 1234.9 ms since the
  // epoch gives 1.234.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return static_cast<double>(millis) / 1000.0;
}

// Members are written in a fixed order and optional sections are omitted when empty or unset;
// strings go through write_text and preformatted JSON fragments through write_raw, so the payload
// stays valid UTF-8 even when inputs are not.
std::string event_payload(const Event& event) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  member(w, "event_id", event.event_id);
  member(w, "timestamp", rfc3339(event.timestamp));
  member(w, "platform", event.platform);
  member(w, "level", level_name(event.level));
  if (!event.release.empty()) member(w, "release", event.release);
  if (!event.environment.empty()) member(w, "environment", event.environment);
  if (!event.server_name.empty()) member(w, "server_name", event.server_name);
  // The message is nested as {"formatted": ...}, not written as a bare string.
  if (!event.message.empty()) {
    text(w, "message");
    w.StartObject();
    member(w, "formatted", event.message);
    w.EndObject();
  }
  if (event.user) {
    text(w, "user");
    write_user(w, *event.user);
  }
  if (event.request) {
    text(w, "request");
    raw(w, *event.request, rapidjson::kObjectType);
  }
  if (!event.tags.empty()) {
    text(w, "tags");
    w.StartObject();
    for (const auto& [key, value] : event.tags) member(w, key, value);
    w.EndObject();
  }
  if (!event.extra.empty()) {
    text(w, "extra");
    w.StartObject();
    for (const auto& [key, value] : event.extra) {
      text(w, key);
      raw(w, value, rapidjson::kObjectType);
    }
    w.EndObject();
  }
  if (!event.contexts.empty()) {
    text(w, "contexts");
    w.StartObject();
    for (const auto& [key, value] : event.contexts) {
      text(w, key);
      raw(w, value, rapidjson::kObjectType);
    }
    w.EndObject();
  }
  if (!event.breadcrumbs.empty()) {
    text(w, "breadcrumbs");
    w.StartObject();
    text(w, "values");
    w.StartArray();
    for (const auto& crumb : event.breadcrumbs) raw(w, crumb, rapidjson::kObjectType);
    w.EndArray();
    w.EndObject();
  }
  // Unlike most sections, filename, lineno and context_line are always written once template_info
  // is set, even when empty or 0.
  if (event.template_info) {
    text(w, "template");
    w.StartObject();
    member(w, "filename", event.template_info->filename);
    if (!event.template_info->abs_path.empty()) member(w, "abs_path", event.template_info->abs_path);
    text(w, "lineno");
    w.Uint(event.template_info->lineno);
    member(w, "context_line", event.template_info->context_line);
    w.EndObject();
  }
  if (event.stacktrace) {
    text(w, "stacktrace");
    write_stacktrace(w, *event.stacktrace);
  }
  if (!event.exceptions.empty()) {
    text(w, "exception");
    w.StartObject();
    text(w, "values");
    w.StartArray();
    for (const auto& exception : event.exceptions) {
      w.StartObject();
      if (!exception.type.empty()) member(w, "type", exception.type);
      if (!exception.value.empty()) member(w, "value", exception.value);
      if (!exception.module.empty()) member(w, "module", exception.module);
      if (exception.thread_id) {
        text(w, "thread_id");
        w.Uint64(*exception.thread_id);
      }
      if (exception.mechanism) {
        text(w, "mechanism");
        w.StartObject();
        member(w, "type", exception.mechanism->type);
        // handled and synthetic are written only when present, and then with their stored value,
        // which may be false.
        if (exception.mechanism->handled) {
          text(w, "handled");
          w.Bool(*exception.mechanism->handled);
        }
        if (exception.mechanism->synthetic) {
          text(w, "synthetic");
          w.Bool(*exception.mechanism->synthetic);
        }
        w.EndObject();
      }
      write_stacks(w, exception.stacktrace, exception.raw_stacktrace);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  if (!event.threads.empty()) {
    text(w, "threads");
    w.StartObject();
    text(w, "values");
    w.StartArray();
    for (const auto& thread : event.threads) {
      w.StartObject();
      text(w, "id");
      w.Uint64(thread.id);
      if (!thread.name.empty()) member(w, "name", thread.name);
      // These flags are written only when true; false is expressed by leaving the key out.
      if (thread.crashed) {
        text(w, "crashed");
        w.Bool(true);
      }
      if (thread.current) {
        text(w, "current");
        w.Bool(true);
      }
      write_stacks(w, thread.stacktrace, thread.raw_stacktrace);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  if (!event.debug_images.empty()) {
    text(w, "debug_meta");
    w.StartObject();
    text(w, "images");
    w.StartArray();
    for (const auto& image : event.debug_images) {
      w.StartObject();
      member(w, "type", image.type);
      if (!image.code_file.empty()) member(w, "code_file", image.code_file);
      // The address becomes a 0x-prefixed hex string, so 4096 gives "0x1000", while image_size
      // stays a number.
      member(w, "image_addr", fmt::format("{:#x}", image.image_addr));
      text(w, "image_size");
      w.Uint64(image.image_size);
      if (!image.code_id.empty()) member(w, "code_id", image.code_id);
      if (!image.debug_id.empty()) member(w, "debug_id", image.debug_id);
      if (!image.debug_file.empty()) member(w, "debug_file", image.debug_file);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  if (!event.fingerprint.empty()) {
    text(w, "fingerprint");
    w.StartArray();
    for (const auto& part : event.fingerprint) text(w, part);
    w.EndArray();
  }
  write_sdk(w);
  w.EndObject();
  return buffer.GetString();
}

// Event payloads go out under category "error" with item type "event" and are framed at once.
Item event_item(const Event& event) {
  return make_item("event", "error", event_payload(event));
}

// Unlike events, the text is left empty and the session, update time and optional duration are
// kept in the third member, so session_item_text can frame it later with the init flag, release
// and environment.
Item session_item(const Session& session, std::chrono::system_clock::time_point now, std::optional<double> duration) {
  return Item{"session", {}, SessionUpdate{session, now, duration}};
}

std::string session_item_text(const SessionUpdate& update, bool init, const std::string& release,
                              const std::string& environment) {
  const Session& session = update.session;
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  member(w, "sid", session.sid);
  if (!session.did.empty()) member(w, "did", session.did);
  text(w, "init");
  w.Bool(init);
  member(w, "started", rfc3339(session.started));
  member(w, "timestamp", rfc3339(update.timestamp));
  member(w, "status", session.status);
  text(w, "errors");
  w.Uint(session.errors);
  if (update.duration) {
    text(w, "duration");
    w.Double(*update.duration);
  }
  text(w, "attrs");
  w.StartObject();
  member(w, "release", release);
  member(w, "environment", environment);
  w.EndObject();
  w.EndObject();
  // Only the framed text is kept; the category passed to make_item is dropped with the rest of the
  // Item.
  return make_item("session", "session", buffer.GetString()).text;
}

// The header is built with fmt rather than the JSON writer, so event_id and trace_json are
// inserted verbatim, and trace_json must already be JSON text.
std::string envelope_text(const Envelope& envelope, std::chrono::system_clock::time_point sent_at,
                          const std::vector<std::string>& item_texts) {
  std::string out = "{";
  // The trailing comma is always needed because sent_at always follows.
  if (!envelope.event_id.empty()) out += fmt::format("\"event_id\":\"{}\",", envelope.event_id);
  out += fmt::format("\"sent_at\":\"{}\",\"sdk\":{{\"name\":\"{}\",\"version\":\"{}\"}}", rfc3339(sent_at), SDK_NAME,
                     SDK_VERSION);
  if (!envelope.trace_json.empty()) out += ",\"trace\":" + envelope.trace_json;
  out += "}\n";
  // Item texts are appended in the given order without separators; each already ends in LF from
  // make_item.
  for (const auto& item : item_texts) out += item;
  return out;
}

}  // namespace brivon::platform::crash_report::detail
