#include "src/semver.hpp"

#include <gtest/gtest.h>

namespace brivon::semver {
namespace {

Version v(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(Version{});
}

TEST(SemverParse, AcceptedTextsKeepTheirCanonicalForm) {
  for (std::string_view text : {"0.0.0", "0.2.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                                "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                                "1.0.0+21AF26D3----117B344092BD", "1.0.0+00.01", "1.0.0--", "1.0.0-0a",
                                "18446744073709551615.18446744073709551615.18446744073709551615"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  const Version parsed = v("18446744073709551615.2.3-rc.1+b.07");
  EXPECT_EQ(parsed.major, 18446744073709551615ULL);
  EXPECT_EQ(parsed.minor, 2U);
  EXPECT_EQ(parsed.patch, 3U);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"b", "07"}));
}

TEST(SemverParse, RejectsEverythingOutsideTheGrammar) {
  for (std::string_view text :
       {"", "v0.2.1", "0.2", "0.2.1.0", "01.2.3", "0.02.3", "0.2.03", "0.2.1 ", " 0.2.1", "0.2.1\n", "0.2.1-",
        "0.2.1+", "0.2.1-rc..1", "0.2.1-rc.", "0.2.1-.rc", "0.2.1+b..1", "0.2.1-01", "0.2.1-rc.00", "0.2.1-r_c",
        "0.2.1+b$", "1.2.-3", "+1.2.3", "1.2.3-\xc3\xa9", "18446744073709551616.0.0", "0.99999999999999999999.0",
        "0.0.18446744073709551616", "1..2.3", "1.2.3-rc+", "1.2.3+a+b", "1.2.3-a-+b."}) {
    auto parsed = parse(text);
    EXPECT_FALSE(parsed.has_value()) << "accepted \"" << text << "\"";
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(SemverParse, ErrorTextsSayWhatAndWhere) {
  EXPECT_EQ(parse("v1.0.0").error(), "unexpected character 'v' while reading major version number at position 1");
  EXPECT_EQ(parse("1.02.0").error(), "leading zero in minor version number at position 3");
  EXPECT_EQ(parse("1.0").error(), "expected '.' after minor version number at position 4");
  EXPECT_EQ(parse("1.0.0 ").error(), "unexpected character ' ' after version at position 6");
  EXPECT_EQ(parse("1.0.0-rc..1").error(), "empty pre-release identifier before character '.' at position 10");
  EXPECT_EQ(parse("18446744073709551616.0.0").error(),
            "major version number exceeds 18446744073709551615 at position 1");
}

// Each text is strictly smaller than the next one.
void expect_ascending(std::initializer_list<std::string_view> chain) {
  std::vector<Version> versions;
  for (auto text : chain) versions.push_back(v(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      const auto expected = i <=> j;
      EXPECT_EQ(versions[i] <=> versions[j], expected)
          << versions[i].to_string() << " against " << versions[j].to_string();
      EXPECT_EQ(versions[i] == versions[j], i == j);
    }
  }
}

TEST(SemverOrder, FollowsPrecedenceThenBuildMetadata) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+a"});
  expect_ascending({"1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10"});
  // Numbers compare as unsigned 64-bit values, not as text.
  expect_ascending({"0.0.9", "0.0.10", "0.9.0", "0.10.0", "9.0.0", "10.0.0", "18446744073709551614.0.0",
                    "18446744073709551615.0.0"});
  // Numeric pre-release identifiers sort below alphanumeric ones, and a longer list wins a tie.
  expect_ascending({"1.0.0-2", "1.0.0-10", "1.0.0-10.a", "1.0.0-1a", "1.0.0-A", "1.0.0-a", "1.0.0-a-"});
  expect_ascending({"1.0.0+9", "1.0.0+9.0", "1.0.0+A", "1.0.0+a", "1.0.0+a.1"});
}

TEST(SemverOrder, ExamplesAgainstTheInstalledVersion) {
  const Version installed = v("0.2.1");
  for (auto newer : {"0.2.2", "0.3.0-beta.1", "0.2.1+build.7", "0.2.1+hotfix", "1.0.0"}) {
    EXPECT_GT(v(newer), installed) << newer;
  }
  for (auto not_newer : {"0.2.1", "0.2.1-rc.1", "0.2.0+999", "0.1.99"}) {
    EXPECT_LE(v(not_newer), installed) << not_newer;
  }
}

}  // namespace
}  // namespace brivon::semver
