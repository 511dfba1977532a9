/*
 * Tests, without a network, how a feed body is read and judged. parse_latest_release turns JSON,
 * in object form or positional array form, into a LatestRelease, or gives an error text that ends
 * with a line and column. validate_latest_release then checks that release against the installed
 * 0.2.1. It returns an error for a rejected response; otherwise it returns an optional that holds
 * the offered update only when one should be offered. The last test fixes the wording of each
 * UpdateResponseError message.
 */
#include "src/update_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brivon::update_check {
namespace {

using Kind = UpdateResponseError::Kind;

// The reader's error text, empty when the body was read.
std::string error_of(const Result<LatestRelease>& parsed) { return parsed ? std::string() : parsed.error(); }

// " at line N column M" at the end of the text. Not a regular expression: GoogleTest's own engine
// on Windows has no character classes.
MATCHER(EndsWithLineAndColumn, "ends with \" at line N column M\"") {
  const std::string& text = arg;
  // rfind takes the last " at line ", so an earlier one inside the message does not matter.
  const auto at = text.rfind(" at line ");
  if (at == std::string::npos) return false;
  // 9 is the length of " at line ".
  std::string_view rest = std::string_view(text).substr(at + 9);
  const auto digits = [&rest] {
    // Removes a run of decimal digits from the front of `rest`, and reports whether there was at
    // least one.
    const auto count = rest.find_first_not_of("0123456789");
    const auto taken = count == std::string_view::npos ? rest.size() : count;
    rest.remove_prefix(taken);
    return taken > 0;
  };
  if (!digits() || !rest.starts_with(" column ")) return false;
  // 8 is the length of " column "; the column's digits must then end the text.
  rest.remove_prefix(8);
  return digits() && rest.empty();
}

// The same version as APP_VERSION, so validation compares against what is installed.
semver::Version installed() { return *semver::parse("0.2.1"); }

// A release that passes every rule and is newer than installed(); each validation case changes one
// thing from it.
LatestRelease newer_release() {
  return LatestRelease{1,
                       "brivon",
                       "0.3.0",
                       "windows",
                       "https://example.com/brivon",
                       {{"x64", "https://example.com/brivon-0.3.0-x64.msi"}}};
}

TEST(UpdateFeedUrl, IsHttpsWithTheFixedPath) {
  EXPECT_TRUE(UPDATE_FEED_URL.starts_with("https://"));
  EXPECT_TRUE(UPDATE_FEED_URL.ends_with("/api/apps/brivon/latest.json"));
  EXPECT_TRUE(is_https_url(UPDATE_FEED_URL));
  EXPECT_EQ(APP_VERSION, "0.2.1");
  EXPECT_TRUE(semver::parse(APP_VERSION).has_value());
}

TEST(ParseLatestRelease, ReadsObjectAndPositionalForms) {
  const LatestRelease expected{1, "brivon", "0.3.0", "windows", "https://e.com/p",
                               {{"arm64", "https://e.com/a"}, {"x64", "https://e.com/\u00e9"}}};
  // Unknown keys are skipped, even when repeated or nested, and asset fields may come in any
  // order.
  const std::string object = R"({
    "schemaVersion": 1, "slug": "brivon", "version": "0.3.0", "platform": "windows",
    "notes": {"deep": [1, 2, {"x": null}]}, "notes": "repeated unknown keys are skipped",
    "pageUrl": "https://e.com/p",
    "releases": [{"architecture": "arm64", "size": 1, "downloadUrl": "https://e.com/a"},
                 {"downloadUrl": "https://e.com/\u00e9", "architecture": "x64"}]
  })";
  EXPECT_EQ(parse_latest_release(object), expected);
  // The positional form lists the fields in declaration order, with each asset as a two-element
  // array.
  const std::string positional =
      R"([1, "brivon", "0.3.0", "windows", "https://e.com/p", [["arm64", "https://e.com/a"], ["x64", "https://e.com/\u00e9"]]])";
  EXPECT_EQ(parse_latest_release(positional), expected);
  EXPECT_EQ(parse_latest_release(" \t\r\n" + positional + "\r\n\t "), expected);
}

TEST(ParseLatestRelease, ErrorTextsCarryTheirPosition) {
  const std::string good_tail = R"("pageUrl": "https://e.com", "releases": [])";
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"schemaVersion": 1, "version": "0.3.0", "platform": "windows", "pageUrl": "https://e.com", "releases": []})",
       "missing field `slug` at line 1 column 107"},
      {"{\"schemaVersion\": 1, \"slug\": \"brivon\",\n\"version\": \"0.3.0\", \"version\": \"0.3.1\"}",
       "duplicate field `version` at line 2 column 29"},
      {R"({"releases": [{"architecture": "x64"}]})", "missing field `downloadUrl` at line 1 column 37"},
      {R"([1, "brivon", "0.3.0"])", "invalid length 3, expected struct LatestRelease with 6 elements at line 1 column 22"},
      {R"([1, "brivon", "0.3.0", "windows", "https://e.com", [["x64"]]])",
       "invalid length 1, expected struct ReleaseAsset with 2 elements at line 1 column 59"},
      {R"([1, "brivon", "0.3.0", "windows", "https://e.com", []]   x)", "trailing characters at line 1 column 58"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_latest_release(c.body)), c.error) << c.body;
  }
}

TEST(ParseLatestRelease, RejectsWrongTypesAndEmptyOrExtraInput) {
  const auto with_schema = [](std::string_view value) {
    return fmt::format(R"({{"schemaVersion": {}, "slug": "brivon", "version": "0.3.0", "platform": "windows", )"
                       R"("pageUrl": "https://e.com", "releases": []}})",
                       value);
  };
  // 4294967295, the largest 32-bit unsigned value, is accepted. The list below rejects one above
  // it, negatives including -0, fractions, exponents, strings, null and booleans.
  EXPECT_TRUE(parse_latest_release(with_schema("4294967295")).has_value());
  for (std::string_view bad : {"1.0", "\"1\"", "-1", "-0", "4294967296", "1e0", "null", "true"}) {
    EXPECT_FALSE(parse_latest_release(with_schema(bad)).has_value()) << bad;
  }
  const std::string null_slug =
      R"({"schemaVersion": 1, "slug": null, "version": "0.3.0", "platform": "windows", "pageUrl": "https://e.com", "releases": []})";
  EXPECT_THAT(error_of(parse_latest_release(null_slug)), ::testing::HasSubstr("expected a string"));
  // Empty and blank bodies, a byte order mark, the wrong top-level type, a seventh positional
  // element, a wrong asset type and a second value are all rejected with a position.
  for (std::string_view body : {"", "   ", "\xef\xbb\xbf{}", "null", "\"brivon\"", "[1, \"brivon\", \"0.3.0\", \"windows\", \"https://e.com\", [], 7]",
                                R"({"releases": {}})", R"({"releases": [7]})", "{} {}"}) {
    auto parsed = parse_latest_release(body);
    EXPECT_FALSE(parsed.has_value()) << body;
    EXPECT_THAT(error_of(parsed), EndsWithLineAndColumn()) << body;
  }
  // Checks that the matcher itself refuses a column with no digits.
  EXPECT_THAT("value at line 1 column x", ::testing::Not(EndsWithLineAndColumn()));
  EXPECT_THAT(error_of(parse_latest_release("7")), ::testing::HasSubstr("expected struct LatestRelease"));
  EXPECT_THAT(error_of(parse_latest_release(R"({"releases": [7]})")),
              ::testing::HasSubstr("expected struct ReleaseAsset"));
}

// The order of the checks is: schema, slug, platform, version syntax, then not-newer and no x64
// asset (both end with no error and no offer), then page URL, then the first x64 asset's download
// URL. Each case also breaks a later rule to show that the earlier one wins.
TEST(ValidateLatestRelease, AppliesTheRulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(LatestRelease&)> change;
    std::optional<Kind> error;  // empty: no error
    bool offered;
  };
  const Case cases[] = {
      {"newer with x64 asset", [](LatestRelease&) {}, std::nullopt, true},
      {"schema 2", [](LatestRelease& r) { r.schema_version = 2; }, Kind::UnsupportedSchemaVersion, false},
      {"schema first", [](LatestRelease& r) { r.schema_version = 0; r.slug = "x"; r.version = "v1"; },
       Kind::UnsupportedSchemaVersion, false},
      {"slug case", [](LatestRelease& r) { r.slug = "Brivon"; r.platform = "Windows"; }, Kind::SlugMismatch, false},
      {"platform case", [](LatestRelease& r) { r.platform = "Windows"; r.version = "v1"; }, Kind::PlatformMismatch,
       false},
      {"v prefix", [](LatestRelease& r) { r.version = "v0.3.0"; }, Kind::InvalidVersion, false},
      {"two numbers", [](LatestRelease& r) { r.version = "0.3"; }, Kind::InvalidVersion, false},
      {"leading zero", [](LatestRelease& r) { r.version = "0.03.0"; }, Kind::InvalidVersion, false},
      {"blank after", [](LatestRelease& r) { r.version = "0.3.0 "; }, Kind::InvalidVersion, false},
      {"invalid version before older check", [](LatestRelease& r) { r.version = "0.1"; r.page_url = "x"; },
       Kind::InvalidVersion, false},
      {"equal", [](LatestRelease& r) { r.version = "0.2.1"; r.page_url = "http://x"; }, std::nullopt, false},
      {"pre-release of installed", [](LatestRelease& r) { r.version = "0.2.1-rc.1"; }, std::nullopt, false},
      {"older with build", [](LatestRelease& r) { r.version = "0.2.0+999"; r.releases[0].download_url = "/x"; },
       std::nullopt, false},
      {"only arm64 and X64", [](LatestRelease& r) { r.releases = {{"arm64", "https://e/a"}, {"X64", "https://e/b"}};
                                                    // The architecture match is case-sensitive, so "X64"
                                                    // does not count. With no x64 asset the check ends
                                                    // before the http page URL is judged.
                                                    r.page_url = "http://x"; },
       std::nullopt, false},
      {"no assets", [](LatestRelease& r) { r.releases.clear(); }, std::nullopt, false},
      {"http page", [](LatestRelease& r) { r.page_url = "http://example.com/brivon"; }, Kind::InvalidPageUrl, false},
      {"relative page first", [](LatestRelease& r) { r.page_url = "/brivon"; r.releases[0].download_url = "ftp://x"; },
       Kind::InvalidPageUrl, false},
      {"http download", [](LatestRelease& r) { r.releases[0].download_url = "http://example.com/b.msi"; },
       Kind::InvalidDownloadUrl, false},
      {"only the first x64 asset counts",
       [](LatestRelease& r) { r.releases = {{"arm64", "bad"}, {"x64", "https://e/ok"}, {"x64", "bad"}}; },
       std::nullopt, true},
      {"first x64 asset bad",
       [](LatestRelease& r) { r.releases = {{"x64", "bad"}, {"x64", "https://e/ok"}}; }, Kind::InvalidDownloadUrl,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatestRelease release = newer_release();
    c.change(release);
    const auto outcome = validate_latest_release(release, installed());
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind(), *c.error);
    } else {
      // On an unexpected error, prints its message to explain the failure.
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
      // The inner optional tells whether an update is offered.
      EXPECT_EQ(outcome->has_value(), c.offered);
    }
  }
}

TEST(ValidateLatestRelease, OffersTheCanonicalVersionAndThePageUrlAsReceived) {
  // Every version here is offered, and the AvailableUpdate holds the version string and the page
  // URL exactly as received, with case and query kept.
  for (std::string_view version : {"0.2.2", "0.3.0-beta.1", "0.2.1+build.7", "0.2.1+hotfix"}) {
    LatestRelease release = newer_release();
    release.version = version;
    release.page_url = "HTTPS://Example.COM/brivon?from=feed";
    const auto outcome = validate_latest_release(release, installed());
    ASSERT_TRUE(outcome.has_value() && outcome->has_value()) << version;
    EXPECT_EQ(**outcome, (AvailableUpdate{std::string(version), "HTTPS://Example.COM/brivon?from=feed"}));
  }
}

TEST(UpdateResponseError, Messages) {
  // Only Malformed carries the reader's text, after a fixed prefix; every other kind has a fixed
  // message.
  EXPECT_EQ(UpdateResponseError(Kind::Malformed, "missing field `slug` at line 1 column 2").message(),
            "malformed update response: missing field `slug` at line 1 column 2");
  EXPECT_EQ(UpdateResponseError(Kind::UnsupportedSchemaVersion).message(), "unsupported update schema version");
  EXPECT_EQ(UpdateResponseError(Kind::SlugMismatch).message(), "update response slug does not match this application");
  EXPECT_EQ(UpdateResponseError(Kind::PlatformMismatch).message(),
            "update response platform does not match this application");
  EXPECT_EQ(UpdateResponseError(Kind::InvalidVersion).message(), "invalid release version");
  EXPECT_EQ(UpdateResponseError(Kind::InvalidPageUrl).message(), "invalid release page URL");
  EXPECT_EQ(UpdateResponseError(Kind::InvalidDownloadUrl).message(), "invalid release download URL");
}

}  // namespace
}  // namespace brivon::update_check
