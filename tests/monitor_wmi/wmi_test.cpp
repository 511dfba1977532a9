/*
 * Tests the WMI monitor back end against a fake client that answers canned rows per query string
 * and records the queries, namespaces, method calls, the names of the threads that initialised it,
 * and its connects and releases. Row builders and panel_machine() set up one named, active panel
 * with levels, and each test bends that machine. The tests cover level choice, name decoding, id
 * derivation, then listing, reading and writing, a table of failure cases checked through
 * outcome(), and worker threads that cannot start. Each request is expected to start its own
 * "brivon-wmi" worker, open its own connection and release it once.
 */
#include "src/monitor/wmi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "platform/unicode.hpp"
#include "src/support/system_error.hpp"
#include "tests/common/fake_wmi_client.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::monitor {
// gtest finds this through argument-dependent lookup, so a failing ElementsAre over monitors
// prints each one's serialized form.
void PrintTo(const Monitor& m, std::ostream* os) {
  *os << m.serialize();
}
}  // namespace brivon::monitor

namespace brivon::monitor::wmi {
namespace {

using testing::FakeWmiClient;
using testing::FakeWmiNull;
using testing::FakeWmiRow;
using testing::wmi_units;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Mixed case on purpose: wmi_monitor_id lowercases it, and the methods lookup below matches it
// exactly as written.
const std::string PANEL = "DISPLAY\\BOE0A1B\\4&2c9d1f3&0&UID8388688_0";
// The __Path of the methods row; the write test checks that WmiSetBrightness is called on exactly
// this path.
const std::string PANEL_PATH = "\\\\HOST\\root\\wmi:WmiMonitorBrightnessMethods.InstanceName=\"PANEL\"";

// current is int64 rather than uint8 so that rows can carry values such as 120 or 256, which test
// how the getters and the listing treat them.
FakeWmiRow brightness_row(const std::string& instance, bool active, std::int64_t current,
                          std::vector<std::int64_t> levels) {
  return {{"InstanceName", instance}, {"Active", active}, {"CurrentBrightness", current}, {"Level", std::move(levels)}};
}

// name holds UTF-16 code units as the ID class hands them out; a row is active unless told
// otherwise.
FakeWmiRow id_row(const std::string& instance, std::vector<std::int64_t> name, bool active = true) {
  return {{"InstanceName", instance}, {"Active", active}, {"UserFriendlyName", std::move(name)}};
}

// Only these two properties are read from a methods row: the instance to match and the path to
// call on.
FakeWmiRow methods_row(const std::string& path, const std::string& instance) {
  return {{"__Path", path}, {"InstanceName", instance}};
}

// Eleven levels, 0, 10, ..., 100, so a request of 55 sits exactly between 50 and 60.
std::vector<std::int64_t> levels_0_to_100() {
  std::vector<std::int64_t> levels;
  for (int i = 0; i <= 100; i += 10) levels.push_back(i);
  return levels;
}

// One panel with a name, its methods row, as a healthy machine answers.
FakeWmiClient panel_machine() {
  FakeWmiClient client;
  client.rows[std::string(BRIGHTNESS_QUERY)] = {brightness_row(PANEL, true, 70, levels_0_to_100())};
  // The code units decode to the name the list test expects, "BOE NE135FBM".
  client.rows[std::string(MONITOR_ID_QUERY)] = {id_row(PANEL, wmi_units(u"BOE NE135FBM", 64))};
  // The list and read tests never query this class; it is only used by writes.
  client.rows[std::string(METHODS_QUERY)] = {methods_row(PANEL_PATH, PANEL)};
  return client;
}

// Shared by every test that does not need a starter that fails.
const ThreadStarter START = default_thread_starter();

TEST(WmiLevels, NearestLevelTiesToTheLower) {
  struct Case {
    std::vector<std::uint8_t> levels;
    std::uint16_t percent;
    std::uint8_t chosen;
  };
  // Ties go to the lower level, not to the one listed first: with {0, 50, 100}, 25 is 25 from both
  // 0 and 50 and picks 0, while 26 picks 50. With the unsorted {60, 40}, 50 is 10 from both and
  // picks 40. A single level {70} is picked for 0 and for 100 alike.
  const std::vector<Case> cases = {{{0, 50, 100}, 25, 0},  {{0, 50, 100}, 26, 50}, {{0, 50, 100}, 75, 50},
                                   {{0, 50, 100}, 100, 100}, {{60, 40}, 50, 40},    {{100, 50, 0}, 25, 0},
                                   {{70}, 0, 70},           {{70}, 100, 70}};
  for (const Case& c : cases) {
    EXPECT_EQ(choose_level(c.levels, c.percent), c.chosen) << "percent " << c.percent;
  }
}

TEST(WmiNames, DecodeUserFriendlyName) {
  const std::vector<std::uint16_t> padded = {u'B', u'O', u'E', 0, 0, u'X'};
  // Decoding stops at the first zero, so the 'X' after the padding is dropped.
  EXPECT_EQ(decode_user_friendly_name(padded), "BOE");
  const std::vector<std::uint16_t> unterminated = {u' ', u'L', u'G', u' '};
  // Without a terminator the whole vector is used, and spaces are trimmed from both ends.
  EXPECT_EQ(decode_user_friendly_name(unterminated), "LG");
  const std::vector<std::uint16_t> lone_surrogate = {0xDC00, u'A'};
  // A lone surrogate does not fail the name: it is replaced, and the 'A' after it is still
  // decoded.
  EXPECT_EQ(decode_user_friendly_name(lone_surrogate), "\xEF\xBF\xBD" "A");
  // All zeros, blanks only and an empty vector all give no name, and the listing then falls back
  // to "Built-in display".
  EXPECT_EQ(decode_user_friendly_name(std::vector<std::uint16_t>{0, 0, 0}), std::nullopt);
  // The 0x3000 unit is trimmed like a space, so the trimming is not limited to ASCII blanks.
  EXPECT_EQ(decode_user_friendly_name(std::vector<std::uint16_t>{u' ', 0x3000, 0}), std::nullopt);
  EXPECT_EQ(decode_user_friendly_name(std::vector<std::uint16_t>{}), std::nullopt);
}

TEST(WmiIds, TrimmedAndLowerCasedInstanceName) {
  // The id is short_id of the instance name, lowercased in full, backslashes and ampersands
  // included.
  EXPECT_EQ(wmi_monitor_id(PANEL), short_id("display\\boe0a1b\\4&2c9d1f3&0&uid8388688_0"));
  // Tabs, spaces and newlines around the instance name do not change the id.
  EXPECT_EQ(wmi_monitor_id(" \t" + PANEL + "\n"), wmi_monitor_id(PANEL));
}

TEST(WmiIds, LowerCasingIsFullUnicode) {
#ifdef _WIN32
  // On Windows the Unicode lowercasing can be unavailable, which to_lower shows by answering
  // nothing; the test is then skipped instead of failing.
  if (!platform::unicode::to_lower(u"A")) GTEST_SKIP() << testing::NO_ICU_REASON;
#endif
  // A plain per-letter mapping would not give this: the accented capital loses its case, and only
  // the final sigma becomes ς.
  EXPECT_EQ(wmi_monitor_id("ΣΊΣ"), short_id("σίς"));
}

// Each added brightness row probes one rule: an inactive row or a row without levels is left out,
// and a current above 100 is listed as it is. An ID row whose instance differs only in case does
// not name its panel, and neither does a blank name. Among the three ID rows for "first match
// only", the inactive one gives no name, and the nameless active row that follows it wins over
// "Too late".
TEST(WmiList, ListsActivePanelsWithLevelsOnTheWorkerThread) {
  FakeWmiClient client = panel_machine();
  auto& brightness = client.rows[std::string(BRIGHTNESS_QUERY)];
  brightness.push_back(brightness_row("inactive", false, 50, {0, 100}));
  brightness.push_back(brightness_row("no levels", true, 50, {}));
  brightness.push_back(brightness_row("unnamed", true, 120, {0, 100}));
  brightness.push_back(brightness_row("case", true, 10, {0, 100}));
  brightness.push_back(brightness_row("blank name", true, 20, {0, 100}));
  brightness.push_back(brightness_row("first match only", true, 30, {0, 100}));
  auto& ids = client.rows[std::string(MONITOR_ID_QUERY)];
  ids.push_back(id_row("CASE", wmi_units(u"Upper")));
  ids.push_back(id_row("blank name", wmi_units(u" \t", 8)));
  ids.push_back(id_row("first match only", wmi_units(u"Inactive"), false));
  ids.push_back(id_row("first match only", {0, 0}));
  ids.push_back(id_row("first match only", wmi_units(u"Too late")));
  // The caller's thread gets a name so the test can show, further down, that the worker's name
  // never reaches it.
  platform::thread::set_current_name("requester");

  const auto listed = list_wmi_monitors(client, START);

  ASSERT_TRUE(listed) << listed.error().fmt();
  EXPECT_THAT(*listed, ElementsAre(Monitor{wmi_monitor_id(PANEL), "BOE NE135FBM", 70, 100},
                                   Monitor{wmi_monitor_id("unnamed"), "Built-in display", 120, 100},
                                   Monitor{wmi_monitor_id("case"), "Built-in display", 10, 100},
                                   Monitor{wmi_monitor_id("blank name"), "Built-in display", 20, 100},
                                   Monitor{wmi_monitor_id("first match only"), "Built-in display", 30, 100}));
  // Listing needs no methods row, so that class is never queried.
  EXPECT_THAT(client.queries, ElementsAre(BRIGHTNESS_QUERY, MONITOR_ID_QUERY));
  EXPECT_THAT(client.namespaces, ElementsAre("ROOT\\WMI"));
  // The client was initialised on the worker thread, which carries this name, and not on the
  // caller's thread.
  EXPECT_THAT(client.init_thread_names, ElementsAre("brivon-wmi"));
  EXPECT_EQ(platform::thread::current_name(), "requester");
  EXPECT_TRUE(client.every_connection_released_once());
}

TEST(WmiList, NoRowsIsAnEmptyList) {
  FakeWmiClient client;
  // Both queries still run when there are no rows, and an empty answer is a success, not an error.
  const auto listed = list_wmi_monitors(client, START);
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, IsEmpty());
  EXPECT_THAT(client.queries, ElementsAre(BRIGHTNESS_QUERY, MONITOR_ID_QUERY));
}

TEST(WmiRead, FirstActiveRowWithTheId) {
  FakeWmiClient client = panel_machine();
  auto& brightness = client.rows[std::string(BRIGHTNESS_QUERY)];
  // The inactive PANEL row placed first is skipped, so the read answers 70 and not 5.
  brightness.insert(brightness.begin(), brightness_row(PANEL, false, 5, {0, 100}));
  // After trimming, this row has the same id as PANEL, but the active PANEL row comes before it
  // and wins.
  brightness.push_back(brightness_row(" " + PANEL, true, 99, {0, 100}));
  // A read accepts a row without levels and answers its current value, 200, even though that row
  // would be left out of a listing.
  brightness.push_back(brightness_row("empty levels", true, 200, {}));
  // Reads never look at WmiMonitorID, so an unreadable row there does not matter.
  client.rows[std::string(MONITOR_ID_QUERY)] = {id_row(PANEL, {}), FakeWmiRow{{"InstanceName", PANEL}}};

  // Each read runs its own brightness query, so two reads make two queries.
  EXPECT_EQ(get_wmi_brightness(client, wmi_monitor_id(PANEL), START).value(), 70);
  EXPECT_EQ(get_wmi_brightness(client, wmi_monitor_id("empty levels"), START).value(), 200);
  EXPECT_THAT(client.queries, ElementsAre(BRIGHTNESS_QUERY, BRIGHTNESS_QUERY));
  EXPECT_TRUE(client.every_connection_released_once());
}

TEST(WmiWrite, SetsTheNearestLevelThroughTheMethodsRow) {
  FakeWmiClient client = panel_machine();
  // Methods rows are matched on the exact instance name: the one with a trailing space is skipped
  // even though its id would be the same, and of the two exact matches only the first path is
  // used.
  client.rows[std::string(METHODS_QUERY)] = {methods_row("other", PANEL + " "), methods_row(PANEL_PATH, PANEL),
                                             methods_row("later", PANEL)};

  // 55 lies 5 from both 50 and 60, so the lower level, 50, is written.
  ASSERT_TRUE(set_wmi_brightness(client, wmi_monitor_id(PANEL), 55, START));
  ASSERT_TRUE(set_wmi_brightness(client, wmi_monitor_id(PANEL), 100, START));

  // One call is recorded for each write; the first one is checked in full.
  ASSERT_EQ(client.calls.size(), 2u);
  const auto& call = client.calls[0];
  EXPECT_EQ(call.class_name, "WmiMonitorBrightnessMethods");
  EXPECT_EQ(call.method, "WmiSetBrightness");
  EXPECT_EQ(call.path, PANEL_PATH);
  ASSERT_EQ(call.input.size(), 2u);
  EXPECT_EQ(call.input[0].name, "Timeout");
  EXPECT_EQ(std::get<std::uint32_t>(call.input[0].value), 1u);
  EXPECT_EQ(call.input[1].name, "Brightness");
  // The field is a uint8 holding the chosen level, not the requested 55.
  EXPECT_EQ(std::get<std::uint8_t>(call.input[1].value), 50);
  EXPECT_EQ(std::get<std::uint8_t>(client.calls[1].input[1].value), 100);
  // Each write initialises the client again, on its own worker thread.
  EXPECT_THAT(client.init_thread_names, ElementsAre("brivon-wmi", "brivon-wmi"));
  EXPECT_TRUE(client.every_connection_released_once());
}

TEST(WmiWrite, AboveOneHundredIsRefusedBeforeAnyWmiWork) {
  FakeWmiClient client = panel_machine();
  // The limit is 100 even before any rows are read, since the refusal comes before initialisation
  // and before any connection.
  const auto written = set_wmi_brightness(client, wmi_monitor_id(PANEL), 101, START);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().fmt(), "brightness 101 exceeds monitor maximum 100");
  EXPECT_THAT(client.init_thread_names, IsEmpty());
  EXPECT_EQ(client.connects, 0);
}

// The request a failure case runs.
enum class Op { List, Read, Write };

// breaks bends the healthy panel machine; message is a format string whose {} becomes the panel's
// id.
struct FailureCase {
  std::string name;
  Op op;
  std::function<void(FakeWmiClient&)> breaks;
  std::string message;
};

// Parameterised test names and failure output show only the case name.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case runs one request against a broken machine.
class WmiFailures : public ::testing::TestWithParam<FailureCase> {};

// The error's message, or for a request that succeeded what it answered: "listed: " and each
// monitor as "name [id] current/max", the brightness read, or "written".
std::string outcome(FakeWmiClient& client, Op op, const std::string& id) {
  // Errors are formatted the same way for every op, so a case compares a single string whether the
  // request failed or succeeded.
  switch (op) {
    case Op::List: {
      const auto listed = list_wmi_monitors(client, START);
      if (!listed) return listed.error().fmt();
      std::string text = "listed:";
      for (const Monitor& m : *listed) {
        // For example, the healthy panel with a null name gives " Built-in display [<id>] 70/100".
        text += fmt::format(" {} [{}] {}/{}", m.name, m.id, m.current_brightness, m.max_brightness);
      }
      return text;
    }
    case Op::Read: {
      const auto read = get_wmi_brightness(client, id, START);
      return read ? fmt::format("read {}", *read) : read.error().fmt();
    }
    case Op::Write: {
      // Writes always ask for 40, which the levels 0..100 hold exactly.
      const auto written = set_wmi_brightness(client, id, 40, START);
      return written ? "written" : written.error().fmt();
    }
  }
  return {};
}

TEST_P(WmiFailures, AnswerTheirErrorAndReleaseTheConnection) {
  const FailureCase& row = GetParam();
  FakeWmiClient client = panel_machine();
  row.breaks(client);
  // The id is formatted into the expected message, so the "not found" cases can name it.
  const std::string id = wmi_monitor_id(PANEL);

  // fmt::runtime is needed because the format string comes from the table and is not known at
  // compile time.
  EXPECT_EQ(outcome(client, row.op, id), fmt::format(fmt::runtime(row.message), id));
  // The connection must be released once even when the request fails.
  EXPECT_TRUE(client.every_connection_released_once());
}

// A query failure reported by ExecQuery itself, with its code.
const platform::WmiError ACCESS{"IWbemServices::ExecQuery", 0x80041003};
// The one failure that means no provider; the messages show its code as 0x8004100C.
const platform::WmiError NOT_SUPPORTED{"IEnumWbemClassObject::Next", WBEM_NOT_SUPPORTED};
// A short name for the key the cases use most.
constexpr auto brightness_key = BRIGHTNESS_QUERY;

INSTANTIATE_TEST_SUITE_P(
    Rows, WmiFailures,
    ::testing::Values(
        FailureCase{"InitializeFails", Op::List,
                    [](FakeWmiClient& c) { c.init_error = platform::WmiError{"CoInitializeEx", 0x80010106}; },
                    "Windows monitor operation failed: initialize COM: CoInitializeEx (0x80010106)"},
        FailureCase{"ConnectFails", Op::Read,
                    [](FakeWmiClient& c) { c.connect_error = platform::WmiError{"ConnectServer", 0x8004100E}; },
                    "Windows monitor operation failed: connect to ROOT\\WMI: ConnectServer (0x8004100E)"},
        FailureCase{"BrightnessQueryFailsList", Op::List,
                    [](FakeWmiClient& c) { c.query_errors.emplace(brightness_key, ACCESS); },
                    "Windows monitor operation failed: query WmiMonitorBrightness: IWbemServices::ExecQuery "
                    "(0x80041003)"},
        FailureCase{"BrightnessQueryFailsRead", Op::Read,
                    [](FakeWmiClient& c) { c.query_errors.emplace(brightness_key, ACCESS); },
                    "Windows monitor operation failed: query WmiMonitorBrightness: IWbemServices::ExecQuery "
                    "(0x80041003)"},
        FailureCase{"BrightnessRowUnreadableWrite", Op::Write,
                    [](FakeWmiClient& c) {
                      // This extra row, x, is not the panel being written, yet a CurrentBrightness
                      // of 256 fails the whole write, so every row is read before the matching one
                      // is picked.
                      c.rows[std::string(brightness_key)].push_back(
                          {{"InstanceName", "x"}, {"Active", true}, {"CurrentBrightness", std::int64_t{256}},
                           {"Level", std::vector<std::int64_t>{}}});
                    },
                    "Windows monitor operation failed: query WmiMonitorBrightness: property CurrentBrightness has "
                    "the wrong type (0x80041005)"},
        FailureCase{"NullLevelFailsTheList", Op::List,
                    [](FakeWmiClient& c) {
                      // A null Level does not skip the row; it fails the whole listing.
                      c.rows[std::string(brightness_key)][0]["Level"] = FakeWmiNull{};
                    },
                    "Windows monitor operation failed: query WmiMonitorBrightness: property Level is null"},
        FailureCase{"MonitorIdQueryFails", Op::List,
                    [](FakeWmiClient& c) {
                      // A failing ID query fails the listing, even though the brightness rows were
                      // read.
                      c.query_errors.emplace(MONITOR_ID_QUERY, platform::WmiError{"IEnumWbemClassObject::Next", 0x80041001});
                    },
                    "Windows monitor operation failed: query WmiMonitorID: IEnumWbemClassObject::Next (0x80041001)"},
        // A panel without an EDID name: its ID row reads as nameless, not as unreadable.
        FailureCase{"NullFriendlyNameIsNoName", Op::List,
                    [](FakeWmiClient& c) {
                      // Only UserFriendlyName is treated this way; a null in another property
                      // fails the request, as the Level case above shows.
                      c.rows[std::string(MONITOR_ID_QUERY)][0]["UserFriendlyName"] = FakeWmiNull{};
                    },
                    "listed: Built-in display [{}] 70/100"},
        FailureCase{"FriendlyNameOfAnotherTypeFailsTheList", Op::List,
                    [](FakeWmiClient& c) {
                      // A name of the wrong type is an error, unlike a null name.
                      c.rows[std::string(MONITOR_ID_QUERY)][0]["UserFriendlyName"] = std::string("BOE");
                    },
                    "Windows monitor operation failed: query WmiMonitorID: property UserFriendlyName has the wrong "
                    "type (0x80041005)"},
        // A desktop PC: WMI has no brightness provider and says so instead of answering no rows.
        FailureCase{"BrightnessNotSupportedListsNothing", Op::List,
                    [](FakeWmiClient& c) { c.query_errors.emplace(brightness_key, NOT_SUPPORTED); },
                    "listed:"},
        FailureCase{"BrightnessNotSupportedRead", Op::Read,
                    [](FakeWmiClient& c) { c.query_errors.emplace(brightness_key, NOT_SUPPORTED); },
                    "monitor not found: wmi:{}"},
        FailureCase{"BrightnessNotSupportedWrite", Op::Write,
                    [](FakeWmiClient& c) { c.query_errors.emplace(brightness_key, NOT_SUPPORTED); },
                    "monitor not found: wmi:{}"},
        FailureCase{"OtherWmiFailureOfTheBrightnessQueryStillFails", Op::List,
                    [](FakeWmiClient& c) {
                      // Only WBEM_NOT_SUPPORTED is turned into "no monitors"; any other code from
                      // the same query fails.
                      c.query_errors.emplace(brightness_key, platform::WmiError{"IEnumWbemClassObject::Next", 0x80041001});
                    },
                    "Windows monitor operation failed: query WmiMonitorBrightness: IEnumWbemClassObject::Next "
                    "(0x80041001)"},
        FailureCase{"MethodsQueryNotSupportedStillFails", Op::Write,
                    [](FakeWmiClient& c) { c.query_errors.emplace(METHODS_QUERY, NOT_SUPPORTED); },
                    "Windows monitor operation failed: query WmiMonitorBrightnessMethods: IEnumWbemClassObject::Next "
                    "(0x8004100C)"},
        FailureCase{"MissingPropertyFailsTheList", Op::List,
                    [](FakeWmiClient& c) { c.rows[std::string(MONITOR_ID_QUERY)][0].erase("Active"); },
                    "Windows monitor operation failed: query WmiMonitorID: property Active not found (0x80041002)"},
        FailureCase{"UnknownIdRead", Op::Read,
                    [](FakeWmiClient& c) { c.rows[std::string(brightness_key)][0]["InstanceName"] = std::string("other"); },
                    "monitor not found: wmi:{}"},
        FailureCase{"InactiveRowWrite", Op::Write,
                    [](FakeWmiClient& c) { c.rows[std::string(brightness_key)][0]["Active"] = false; },
                    "monitor not found: wmi:{}"},
        FailureCase{"NoLevelsWrite", Op::Write,
                    [](FakeWmiClient& c) {
                      // Reading a row without levels works, but writing to it fails, because no
                      // level can be chosen.
                      c.rows[std::string(brightness_key)][0]["Level"] = std::vector<std::int64_t>{};
                    },
                    "Windows monitor operation failed: built-in display reported no brightness levels"},
        FailureCase{"MethodsQueryFails", Op::Write,
                    [](FakeWmiClient& c) { c.query_errors.emplace(METHODS_QUERY, ACCESS); },
                    "Windows monitor operation failed: query WmiMonitorBrightnessMethods: IWbemServices::ExecQuery "
                    "(0x80041003)"},
        FailureCase{"NoMethodsRow", Op::Write,
                    [](FakeWmiClient& c) {
                      // The lowercased instance gives the same id but is not the exact instance
                      // name, so no methods row matches and the monitor is reported as not found.
                      c.rows[std::string(METHODS_QUERY)] = {methods_row(PANEL_PATH, "display\\boe0a1b\\4&2c9d1f3&0&uid8388688_0")};
                    },
                    "monitor not found: wmi:{}"},
        FailureCase{"MethodFails", Op::Write,
                    [](FakeWmiClient& c) { c.method_error = platform::WmiError{"IWbemServices::ExecMethod", 0x80041008}; },
                    "Windows monitor operation failed: WmiSetBrightness: IWbemServices::ExecMethod (0x80041008)"},
        FailureCase{"WorkerPanics", Op::Read,
                    [](FakeWmiClient& c) { c.on_query = [] { throw std::runtime_error("boom"); }; },
                    "Windows monitor operation failed: WMI worker thread panicked"}),
    [](const auto& test) { return test.param.name; });

// A ThreadStarter that throws instead of returning a thread: the error text depends on what it
// throws.
TEST(WmiWorker, ThreadThatCannotStart) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::string text;
  };
  // std::thread reports an errno value, also on Windows: its message is errno's, not the Windows
  // message of error 11.
  const std::string no_resources = fmt::format("{} (os error {})", std::generic_category().message(EAGAIN), EAGAIN);
  // A system_error shows its message and its errno value, any other exception shows what(), and
  // anything else shows "unknown error".
  const std::vector<Case> cases = {
      {"errno code", [] { throw std::system_error(EAGAIN, std::generic_category()); }, no_resources},
      {"other exception", [] { throw std::runtime_error("no threads left"); }, "no threads left"},
      {"not an exception", [] { throw 7; }, "unknown error"},
  };
  for (const auto& c : cases) {
    FakeWmiClient client = panel_machine();
    // The thrower always throws, so the empty thread returned afterwards is never reached.
    const ThreadStarter refuse = [&c](std::function<void()>) -> std::thread {
      c.thrower();
      return {};
    };
    const auto listed = list_wmi_monitors(client, refuse);
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().fmt(), "Windows monitor operation failed: start WMI worker thread: " + c.text) << c.name;
    const auto written = set_wmi_brightness(client, wmi_monitor_id(PANEL), 50, refuse);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().fmt(), "Windows monitor operation failed: start WMI worker thread: " + c.text) << c.name;
    // Since no worker ever ran, the client was never initialised.
    EXPECT_THAT(client.init_thread_names, IsEmpty()) << c.name;
  }
#ifndef _WIN32
  // Outside Windows, the thread error text is the same as the project's usual text for an OS
  // error.
  EXPECT_EQ(no_resources, support::os_error_text(EAGAIN));
#endif
}

// Three requests in a row share no worker and no connection.
TEST(WmiWorker, EachRequestHasItsOwnWorkerAndConnection) {
  FakeWmiClient client = panel_machine();
  ASSERT_TRUE(list_wmi_monitors(client, START));
  ASSERT_TRUE(get_wmi_brightness(client, wmi_monitor_id(PANEL), START));
  ASSERT_TRUE(set_wmi_brightness(client, wmi_monitor_id(PANEL), 0, START));
  EXPECT_EQ(client.connects, 3);
  // Three releases are recorded, 1, 2 and 3, one for each connection.
  EXPECT_THAT(client.releases, ElementsAre(1u, 2u, 3u));
  EXPECT_THAT(client.init_thread_names, ElementsAre("brivon-wmi", "brivon-wmi", "brivon-wmi"));
}

}  // namespace
}  // namespace brivon::monitor::wmi
