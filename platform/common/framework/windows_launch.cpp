#include "platform/common/framework/windows_launch.hpp"

#include <iterator>
#include <string_view>

namespace brivon::platform::framework::win32 {
namespace {

constexpr std::string_view MARKER = "brivon-launch-1";

}  // namespace

bool is_utf8(std::string_view text) {
  // The ranges of RFC 3629's UTF8-2/3/4 rules, lead byte by lead byte.
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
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
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::vector<std::uint8_t> encode_launch(const Launch& launch) {
  std::string text;
  auto put = [&text](std::string_view part) {
    text += part;
    text += '\0';
  };
  put(MARKER);
  put(launch.cwd);
  for (const auto& arg : launch.args) put(arg);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

FwResult<Launch> decode_launch(std::span<const std::uint8_t> message) {
  if (message.size() > LAUNCH_LIMIT) {
    return std::unexpected("a launch message of " + std::to_string(message.size()) + " bytes is over the limit of " +
                           std::to_string(LAUNCH_LIMIT));
  }
  std::string_view rest(reinterpret_cast<const char*>(message.data()), message.size());
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::unexpected("a launch message ends inside a text");
    std::string_view part = rest.substr(0, end);
    if (!is_utf8(part)) return std::unexpected("a launch message holds a text that is not UTF-8");
    parts.emplace_back(part);
    rest.remove_prefix(end + 1);
  }
  if (parts.size() < 2 || parts[0] != MARKER) return std::unexpected("a launch message has no launch marker");
  Launch launch;
  launch.cwd = std::move(parts[1]);
  launch.args.assign(std::make_move_iterator(parts.begin() + 2), std::make_move_iterator(parts.end()));
  return launch;
}

FwResult<Launch> read_launch_message(std::uint64_t kind, std::span<const std::uint8_t> message) {
  if (kind != LAUNCH_DATA_KIND) return std::unexpected("a copied-data message is not a launch");
  return decode_launch(message);
}

}  // namespace brivon::platform::framework::win32
