/*
 * Tests a declarative JSON reader. Record<T> maps JSON keys to member pointers, each with a value
 * reader (string, boolean, unsigned integer, nullable, array, record, string map) and an optional
 * Presence. read_document parses text into a Result that holds either the filled struct or a
 * ReadError with a message and a line and column. A record accepts an object by key, with unknown
 * keys skipped, or an array filled positionally in field order. Tests compare exact error texts,
 * so any change of wording or of position counting in the reader shows up here.
 */
#include "src/support/json_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivon::support::json {
namespace {

// A release feed with a nested record, an array of records, nullable and required fields.
struct Asset {
  std::string name;
  // uint32 so that 4294967295 is the largest size accepted.
  std::uint32_t size = 0;
  // Defaulted equality lets whole values be compared in one expectation.
  friend bool operator==(const Asset&, const Asset&) = default;
};

struct Release {
  std::string version;
  // nullable(string()) turns JSON null into nullopt.
  std::optional<std::string> notes;
  // Has no Presence, so an absent key keeps the default false.
  bool prerelease = false;
  std::vector<Asset> assets;
  std::optional<Asset> installer;
  // Unlike duplicate record fields, which are rejected, a repeated map key keeps its last value:
  // "b": 2 then "b": 3 gives 3.
  std::map<std::string, std::uint16_t> ports;
  friend bool operator==(const Release&, const Release&) = default;
};

Record<Asset> asset_record() {
  // Fields declared without Presence::Required may be absent. The declaration order is the order
  // the positional array form fills.
  return Record<Asset>("Asset")
      .field("name", &Asset::name, string(), Presence::Required)
      .field("size", &Asset::size, unsigned_integer<std::uint32_t>(), Presence::Required);
}

Record<Release> release_record() {
  // The array ["1"] is rejected with "expected struct Release with 6 elements", while four
  // elements ending at the required assets are accepted.
  return Record<Release>("Release")
      .field("version", &Release::version, string(), Presence::Required)
      .field("notes", &Release::notes, nullable(string()))
      .field("prerelease", &Release::prerelease, boolean())
      .field("assets", &Release::assets, array_of(record(asset_record())), Presence::Required)
      .field("installer", &Release::installer, nullable(record(asset_record())))
      .field("ports", &Release::ports, string_map(unsigned_integer<std::uint16_t>()));
}

Result<Release, ReadError> read(std::string_view text) { return read_document(text, release_record()); }

std::string error_of(std::string_view text) {
  auto result = read(text);
  // A text that was wrongly accepted shows up in a failure as "<accepted>" rather than as an empty
  // error.
  return result ? std::string("<accepted>") : result.error().text();
}

TEST(JsonRecord, ReadsNestedRecordsArraysAndOptionalFields) {
  // Covers an unknown key with nested content, keys in any order, a surrogate-pair escape, an
  // unknown key inside a nested record and a repeated map key.
  const auto release = read(R"({
    "version": "1.2.3",
    "unknown": {"deep": [1, {"x": null}, "s\u00e9"], "n": -1.5e3},
    "assets": [{"name": "a.zip", "size": 10}, {"size": 4294967295, "name": "b\ud83d\ude00"}],
    "installer": {"name": "setup.exe", "size": 0, "extra": true},
    "notes": null,
    "ports": {"b": 2, "a": 1, "b": 3}
  })");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(*release, (Release{"1.2.3",
                               std::nullopt,
                               false,
                               {{"a.zip", 10}, {"b\xF0\x9F\x98\x80", 4294967295u}},
                               Asset{"setup.exe", 0},
                               {{"a", 1}, {"b", 3}}}));
}

TEST(JsonRecord, PositionalFormFillsFieldsInOrder) {
  // Elements after assets are omitted, so installer stays empty and ports stays default.
  const auto release = read(R"(["2.0", "text", true, []])");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version, "2.0");
  EXPECT_EQ(release->notes, "text");
  EXPECT_TRUE(release->prerelease);
  EXPECT_TRUE(release->assets.empty());
  EXPECT_FALSE(release->installer);
}

TEST(JsonRecord, StringEscapes) {
  const auto release = read(R"({"version": "\"\\\/\b\f\n\r\t\u0041\u00FF\u20ac\uD834\uDD1E", "assets": []})");
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->version, "\"\\/\b\f\n\r\tA\xC3\xBF\xE2\x82\xAC\xF0\x9D\x84\x9E");
}

TEST(JsonRecord, ErrorsNameWhatWasExpectedAndWhere) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Lines count from 1 and columns mark the last character read. In {"assets": []} the closing
  // brace is the 14th character, so the missing field is reported at column 14; empty input gives
  // column 0.
  const Case cases[] = {
      // Structure of the record.
      {R"({"assets": []})", "missing field `version` at line 1 column 14"},
      {R"({"version": "1", "assets": [{"name": "a"}]})", "missing field `size` at line 1 column 41"},
      {R"({"version": "1", "version": "2", "assets": []})", "duplicate field `version` at line 1 column 26"},
      {R"(["1"])", "invalid length 1, expected struct Release with 6 elements at line 1 column 5"},
      {R"(["1", null, false, [], null, {}, 7])", "trailing characters at line 1 column 34"},
      {R"("1.0")", "invalid type: string \"1.0\", expected struct Release at line 1 column 5"},
      {"null", "invalid type: null, expected struct Release at line 1 column 4"},
      {R"({"version": "1", "assets": {}})", "invalid type: map, expected a sequence at line 1 column 28"},
      {R"({"version": "1", "assets": [7]})", "invalid type: integer `7`, expected struct Asset at line 1 column 29"},
      {R"({"version": 1, "assets": []})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"version": "1", "assets": [], "prerelease": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 50"},
      {R"({"version": "1", "assets": [], "ports": null})", "invalid type: null, expected a map at line 1 column 44"},
      // Unsigned integers are judged on their own text.
      {R"({"version": "1", "assets": [], "ports": {"a": 65536}})",
       "invalid value: integer `65536`, expected u16 at line 1 column 51"},
      {R"({"version": "1", "assets": [], "ports": {"a": -0}})",
       "invalid value: integer `-0`, expected u16 at line 1 column 48"},
      {R"({"version": "1", "assets": [], "ports": {"a": 1.0}})",
       "invalid type: floating point `1.0`, expected u16 at line 1 column 49"},
      {R"({"version": "1", "assets": [], "ports": {"a": 1e2}})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 49"},
      {R"({"version": "1", "assets": [], "ports": {"a": 99999999999999999999999}})",
       "invalid value: integer `99999999999999999999999`, expected u16 at line 1 column 69"},
      {R"({"version": "1", "assets": [], "ports": {"a": 1e999}})", "number out of range at line 1 column 51"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"version": "1", "assets": []} x)", "trailing characters at line 1 column 32"},
      {R"({"version": "1", "assets": [],})", "trailing comma at line 1 column 31"},
      {R"({"version": "1" "assets": []})", "expected `,` or `}` at line 1 column 17"},
      {R"({"version" "1"})", "expected `:` at line 1 column 12"},
      {R"({version: "1"})", "key must be a string at line 1 column 2"},
      {R"({"version": "1", "assets": [], "x": [1 2]})", "expected `,` or `]` at line 1 column 40"},
      {R"({"version": "1)", "EOF while parsing a string at line 1 column 14"},
      {"{\"version\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {R"({"version": "\x"})", "invalid escape at line 1 column 15"},
      {R"({"version": "\uD800"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"version": "\u12G4"})", "invalid escape at line 1 column 18"},
      {R"({"version": "1", "assets": [], "x": 01})", "invalid number at line 1 column 38"},
      {R"({"version": "1", "assets": [], "x": +1})", "expected value at line 1 column 37"},
      {R"({"version": "1", "assets": [], "x": tru})", "expected ident at line 1 column 40"},
      {R"({"version": "1", "assets": [], "x": 1.})", "invalid number at line 1 column 39"},
      {"{\"version\": \"\xC3\"}", "invalid unicode code point at line 1 column 14"},
      {"{\n  \"version\": \"1\",\n  \"assets\": [],\n  \"prerelease\": 3\n}",
       "invalid type: integer `3`, expected a boolean at line 4 column 17"},
  };
  for (const auto& c : cases) {
    // The input text is streamed with a failure so the failing case can be told apart.
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
}

TEST(JsonRecord, SkippedValuesHaveANestingLimit) {
  // Builds `depth` nested empty arrays as the value of the unknown key "x", so they are skipped
  // rather than read into a field.
  const auto nested = [](int depth) {
    return R"({"version": "1", "assets": [], "x": )" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  EXPECT_TRUE(read(nested(100)));
  // 100 levels pass and 100000 fail; the exact limit lies somewhere between and is not pinned
  // here.
  const auto deep = read(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonRecord, FailedReadLeavesTargetUntouched) {
  // Reads through the record directly over a Cursor instead of through read_document.
  Cursor cursor(R"({"version": "new", "assets": 5})");
  Release release;
  release.version = "old";
  EXPECT_FALSE(release_record().read(cursor, release));
  // version parses before assets fails, yet the target still holds "old", so a parsed value is not
  // written into the target when a later field fails.
  EXPECT_EQ(release.version, "old");
}

}  // namespace
}  // namespace brivon::support::json
