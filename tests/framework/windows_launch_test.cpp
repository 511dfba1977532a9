// The message a later launch of the Windows program sends the running instance, read on every
// system (the reader has no Windows call in it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/framework/windows_launch.hpp"

namespace brivon::testing {
namespace {

namespace w32 = brivon::platform::framework::win32;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(WindowsLaunchMessage, ALaunchReadsBackAsItWasWritten) {
  const w32::Launch launch{{"C:\\brivon.exe", "", "ünï \"x\"", "☀😀"}, "C:\\Users\\Zoë"};
  auto round = w32::read_launch_message(w32::LAUNCH_DATA_KIND, w32::encode_launch(launch));
  ASSERT_TRUE(round.has_value()) << round.error();
  EXPECT_EQ(*round, launch);
  auto empty = w32::decode_launch(bytes(std::string("brivon-launch-1\0\0", 17)));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, (w32::Launch{{}, ""}));
}

TEST(WindowsLaunchMessage, OnlyAWholeBoundedUtf8LaunchOfItsKindIsRead) {
  struct Case {
    std::vector<std::uint8_t> message;
    const char* error;
  };
  const std::vector<std::uint8_t> huge = w32::encode_launch({{std::string(w32::LAUNCH_LIMIT, 'a')}, "C:\\"});
  auto with_text = [](std::string_view text) {
    return bytes(std::string("brivon-launch-1\0C:\\\0", 20) + std::string(text) + std::string(1, '\0'));
  };
  const char* not_utf8 = "a launch message holds a text that is not UTF-8";
  const std::vector<Case> cases{
      {bytes(""), "a launch message has no launch marker"},
      {bytes(std::string("brivon-launch-1\0", 16)), "a launch message has no launch marker"},
      {bytes(std::string("other-marker\0C:\\\0", 17)), "a launch message has no launch marker"},
      {bytes(std::string("brivon-launch-1\0C:\\\0unterminated", 31)), "a launch message ends inside a text"},
      {with_text("\xff\xfe"), not_utf8},
      {with_text("\xc0\xaf"), not_utf8},          // an overlong "/"
      {with_text("\xe0\x80\xaf"), not_utf8},      // an overlong "/" in three bytes
      {with_text("\xed\xa0\x80"), not_utf8},      // a surrogate
      {with_text("\xf4\x90\x80\x80"), not_utf8},  // above U+10FFFF
      {with_text("\xe2\x98"), not_utf8},          // cut short
      {with_text("\x80"), not_utf8},              // a continuation alone
      {huge, "over the limit"},
  };
  for (const auto& c : cases) {
    auto read = w32::decode_launch(c.message);
    ASSERT_FALSE(read.has_value()) << c.error;
    EXPECT_THAT(read.error(), ::testing::HasSubstr(c.error));
  }
  // The largest message is still read; one of another kind never is.
  std::vector<std::uint8_t> largest = w32::encode_launch({{}, ""});
  largest.insert(largest.end(), w32::LAUNCH_LIMIT - largest.size() - 1, 'a');
  largest.push_back(0);
  EXPECT_TRUE(w32::decode_launch(largest).has_value());
  auto other = w32::read_launch_message(w32::LAUNCH_DATA_KIND + 1, with_text("x"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "a copied-data message is not a launch");
}

}  // namespace
}  // namespace brivon::testing
