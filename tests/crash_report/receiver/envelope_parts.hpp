#pragma once
// Splits an envelope as a receiver would: the header line, then items by their "length".
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace brivon::testing {

struct EnvelopeItem {
  std::string header;
  std::string payload;
};

struct EnvelopeParts {
  std::string header;
  std::vector<EnvelopeItem> items;
  bool well_formed = false;
};

inline EnvelopeParts split_envelope(std::string_view body) {
  EnvelopeParts parts;
  auto line_end = body.find('\n');
  if (line_end == std::string_view::npos) return parts;
  parts.header = std::string(body.substr(0, line_end));
  body.remove_prefix(line_end + 1);
  while (!body.empty()) {
    line_end = body.find('\n');
    if (line_end == std::string_view::npos) return parts;
    EnvelopeItem item;
    item.header = std::string(body.substr(0, line_end));
    body.remove_prefix(line_end + 1);
    rapidjson::Document header;
    header.Parse(item.header.c_str());
    if (header.HasParseError() || !header.IsObject() || !header.HasMember("length")) return parts;
    const auto length = static_cast<std::size_t>(header["length"].GetUint64());
    if (body.size() < length) return parts;
    item.payload = std::string(body.substr(0, length));
    body.remove_prefix(length);
    if (!body.empty()) {
      if (body.front() != '\n') return parts;
      body.remove_prefix(1);
    }
    parts.items.push_back(std::move(item));
  }
  parts.well_formed = true;
  return parts;
}

// The item text the client writes: header line with the payload's byte length, then payload.
inline std::string item_text(std::string_view type, std::string_view payload) {
  return "{\"type\":\"" + std::string(type) + "\",\"length\":" + std::to_string(payload.size()) + "}\n" +
         std::string(payload) + "\n";
}

}  // namespace brivon::testing
