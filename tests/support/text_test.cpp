/*
 * Tests the text helpers: UTF-16 to UTF-8 conversion, UTF-8 validation and lossy UTF-16 decoding,
 * trimming of Unicode white space, and lower-casing. Every malformed input is expected to turn
 * into U+FFFD rather than fail. Lower-casing depends on whether the system offers ICU. One test
 * accepts either outcome, checks the one-time warning of the ASCII fallback, and uses
 * platform::unicode::to_lower(u"A") to tell which path ran.
 */
#include "src/support/text.hpp"

#include <gtest/gtest.h>

#include "platform/unicode.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::support {
namespace {

TEST(Utf16ToUtf8, DecodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  // Proper pairs become one four-byte sequence. Each unpaired surrogate becomes its own
  // replacement character, and a character after a lone high surrogate is kept rather than
  // swallowed.
  const Case cases[] = {
      {u"", ""},
      {u"Dell U2720Q", "Dell U2720Q"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t{0xD800}), "\xef\xbf\xbd"},                        // lone high
      {std::u16string(1, char16_t{0xDC00}), "\xef\xbf\xbd"},                        // lone low
      {std::u16string{char16_t{0xD800}, u'a'}, "\xef\xbf\xbd" "a"},                 // high then not low
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.input), c.expected);
  }
}

TEST(Utf8, ValidationRejectsIllFormedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
  // Each string is ill-formed in a different way, including truncated sequences both alone and
  // after valid text.
  for (const std::string bad : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3",
                                "\xff", "a\xe2\x82"}) {
    // The failure message gives only the length, so raw invalid bytes never reach the test output.
    EXPECT_FALSE(is_valid_utf8(bad)) << "accepted bytes of length " << bad.size();
  }
  // The lossy decoder replaces the one bad byte and keeps its neighbours, giving three code units
  // for three input bytes.
  EXPECT_EQ(utf8_to_utf16("a\xff" "b"), (std::u16string{u'a', char16_t{0xFFFD}, u'b'}));
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(""), "");
  // Input made only of white space trims to empty.
  EXPECT_EQ(trim_white_space(" \t\n "), "");
  // Only the ends are trimmed, so the inner space between a and b stays.
  EXPECT_EQ(trim_white_space("  a b  "), "a b");
  // U+00A0 no-break space, U+3000 ideographic space, U+2029 paragraph separator, U+0085 NEL.
  EXPECT_EQ(trim_white_space("\xc2\xa0\xe3\x80\x80x y\xe2\x80\xa9\xc2\x85"), "x y");
  // U+200B zero width space is not White_Space.
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
}

TEST(ToLower, FallingBackToAsciiWarnsOnceAndOnlyWithoutIcu) {
  // The fallback warning is issued only once per process, so it is rearmed here to make this test
  // see it whatever ran before.
  rearm_ascii_lower_casing_warning();
  log::LogCapture capture;
  const std::string upper_a_umlaut = "\xc3\x84RGER";  // ÄRGER
  const std::string lowered = to_lower(upper_a_umlaut);
  EXPECT_FALSE(to_lower("\xc3\x96L").empty());  // ÖL
  EXPECT_EQ(to_lower("PLAIN ASCII"), "plain ascii");
  const auto lines = testing::log_lines(capture);
  // A value from the platform lower-casing of "A" means ICU is present. Then letters outside ASCII
  // are lowered and nothing is logged.
  if (platform::unicode::to_lower(u"A")) {
    EXPECT_EQ(lowered, "\xc3\xa4rger");
    EXPECT_TRUE(lines.empty());
    return;
  }
  // Without ICU only ASCII letters change, so the upper-case umlaut bytes pass through untouched.
  EXPECT_EQ(lowered, "\xc3\x84rger");
  // Three to_lower calls still give a single warning line.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0],
            "WARN brivon: full Unicode lower-casing is unavailable (this system has no ICU); only ASCII letters are "
            "lower-cased, so monitors whose names have other letters get other ids and lose their saved brightness");
}

TEST(ToLower, UsesFullUnicodeMappings) {
#ifdef _WIN32
  // Only Windows may lack ICU here, so elsewhere these full mappings are required, not skipped.
  if (!platform::unicode::to_lower(u"A")) GTEST_SKIP() << testing::NO_ICU_REASON;
#endif
  EXPECT_EQ(to_lower("GENERIC PnP Monitor"), "generic pnp monitor");
  // Lowering depends on context: the last sigma of the word takes its final form.
  EXPECT_EQ(to_lower("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x82");  // ΣΑΣ -> σας (final sigma)
  // The output can be longer than the input, because one upper-case letter lowers to two code
  // points.
  EXPECT_EQ(to_lower("\xc4\xb0"), "i\xcc\x87");                                  // İ -> i + U+0307
  EXPECT_EQ(to_lower("\xc3\x84RGER"), "\xc3\xa4rger");
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace brivon::support
