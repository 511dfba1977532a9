/*
 * Tests the DDC back end against FakeDisplayConfig, which stands in for the Windows display calls.
 * list_ddc_monitors enumerates displays, opens each display's physical-monitor group, probes each
 * monitor's brightness, and builds ids with ddc_monitor_id from a device key, the lower-cased
 * description and the monitor's index. get_ddc_brightness and set_ddc_brightness repeat the same
 * enumeration to find the monitor whose id matches. The fake records devices asked, groups opened,
 * destroy order and counts, writes and sleeps, so the tests check that every opened group is
 * destroyed exactly once. This holds on failures and when an exception unwinds.
 */
#include "src/monitor/ddc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/unicode.hpp"
#include "src/support/system_error.hpp"
#include "tests/common/fake_display_config.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::monitor {
// Lets gtest and gmock print a Monitor as its JSON in failure messages.
void PrintTo(const Monitor& m, std::ostream* os) {
  *os << m.serialize();
}
}  // namespace brivon::monitor

namespace brivon::monitor::ddc {
namespace {

using platform::CallStatus;
using testing::FakeDisplay;
using testing::FakeDisplayConfig;
using testing::FakePhysicalMonitor;
using testing::log_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The only write error that set_ddc_brightness retries.
constexpr std::uint32_t I2C = ERROR_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA;

// The text the program builds for a failed call; it depends on the system's message tables.
std::string err(std::uint32_t hresult) {
  return support::windows_error_text(hresult);
}

// One physical monitor per display, whose probe succeeds with the given current value and maximum.
FakeDisplay display(std::u16string device_id, std::u16string description, std::uint32_t current = 50,
                    std::uint32_t maximum = 100) {
  FakeDisplay d;
  d.device_id = std::move(device_id);
  d.device_string = u"Generic PnP Monitor";
  d.monitors = {FakePhysicalMonitor{std::move(description), {true, 0, {current, maximum}}, {}}};
  return d;
}

// Mixed-case device path; expectations pass it through fixed_wide<128> and wide_to_string, as the
// listing does.
const std::u16string DELL_PATH = u"\\\\?\\DISPLAY#DEL41A9#5&1a2b3c4d&0&UID4353#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";

TEST(DdcIds, IdentifyingTextIsTrimmedAndLowerCased) {
  // The id is short_id of "key|description|index" after both texts are trimmed and lower-cased.
  EXPECT_EQ(ddc_monitor_id("unknown-display", "Generic PnP Monitor", 0), "1ee28845a5cc5177");
  EXPECT_EQ(ddc_monitor_id("unknown-display", "Generic PnP Monitor", 0), short_id("unknown-display|generic pnp monitor|0"));
  // Surrounding spaces and tabs are removed and case is folded, so the id is unchanged.
  EXPECT_EQ(ddc_monitor_id("  UNKNOWN-Display\t", " GENERIC PNP MONITOR ", 0), "1ee28845a5cc5177");
  // An empty description still keeps its slot between the separators.
  EXPECT_EQ(ddc_monitor_id("key", "", 3), short_id("key||3"));
}

TEST(DdcIds, LowerCasingIsFullUnicode) {
#ifdef _WIN32
  // Skipped on Windows when lower-casing a plain letter fails, since the full Unicode mapping is
  // then unavailable.
  if (!platform::unicode::to_lower(u"A")) GTEST_SKIP() << testing::NO_ICU_REASON;
#endif
  // Not ASCII-only: capital sigma at the end of a word is final sigma, İ maps to two code points.
  EXPECT_EQ(ddc_monitor_id("ΟΔΥΣΣΕΥΣ", "İ", 0), short_id("οδυσσευς|i̇|0"));
}

TEST(DdcIds, WideToString) {
  std::array<char16_t, 128> full{};
  full.fill(u'a');
  // A buffer filled to the end with no zero is read whole, all 128 characters.
  EXPECT_EQ(wide_to_string(full), std::string(128, 'a'));
  EXPECT_EQ(wide_to_string(testing::fixed_wide<32>(u"\\\\.\\DISPLAY1")), "\\\\.\\DISPLAY1");
  // Reading stops at the first zero; the junk after it is ignored and the no-break and ideographic
  // spaces are trimmed.
  EXPECT_EQ(wide_to_string(testing::fixed_wide<8>(u"\u00A0 Dell\u3000\0junk")), "Dell");
  const char16_t lone_surrogate[] = {u'A', 0xD800, u'B'};
  // A lone surrogate becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(wide_to_string(lone_surrogate), "A\xEF\xBF\xBD" "B");
}

TEST(DdcList, ListsEveryProbedMonitorInEnumerationOrder) {
  FakeDisplayConfig config;
  // The second description is empty: its name falls back to the device string, while its id keeps
  // the empty description.
  config.displays = {display(DELL_PATH, u"DELL U2720Q", 40, 100), display(u"path-2", u"", 120, 100)};
  config.displays[1].device_string = u"LG ULTRAGEAR";
  log::LogCapture capture;

  const auto listed = list_ddc_monitors(config);

  ASSERT_TRUE(listed) << listed.error().fmt();
  const std::string dell_id = ddc_monitor_id(wide_to_string(testing::fixed_wide<128>(DELL_PATH)), "dell u2720q", 0);
  // A current value above the maximum is listed as reported.
  EXPECT_THAT(*listed, ElementsAre(Monitor{dell_id, "DELL U2720Q", 40, 100},
                                   Monitor{ddc_monitor_id("path-2", "", 0), "LG ULTRAGEAR", 120, 100}));
  EXPECT_THAT(log_lines(capture), IsEmpty());
  // Device names follow enumeration order, DISPLAY1 then DISPLAY2.
  EXPECT_EQ(config.devices_asked, (std::vector<std::u16string>{u"\\\\.\\DISPLAY1", u"\\\\.\\DISPLAY2"}));
  EXPECT_TRUE(config.every_group_destroyed_once());
  // Groups are destroyed in the order they were opened.
  EXPECT_EQ(config.destroy_order, (std::vector<platform::PhysicalMonitorHandle>{0x1000, 0x2000}));
}

TEST(DdcList, EmptyWithoutDisplaysOrPhysicalMonitors) {
  FakeDisplayConfig config;
  EXPECT_THAT(list_ddc_monitors(config).value(), IsEmpty());
  config.displays = {FakeDisplay{}};
  // A successful count of zero physical monitors.
  config.displays[0].count = platform::CallResult<std::uint32_t>{true, 0, 0};
  log::LogCapture capture;
  EXPECT_THAT(list_ddc_monitors(config).value(), IsEmpty());
  EXPECT_THAT(log_lines(capture), IsEmpty());
  // With no physical monitors, no group is opened.
  EXPECT_EQ(config.groups_opened, 0);
  // With nothing enumerated, get and set answer "not found".
  EXPECT_EQ(get_ddc_brightness(config, "1ee28845a5cc5177").error().fmt(), "monitor not found: 1ee28845a5cc5177");
  EXPECT_EQ(set_ddc_brightness(config, "x", 1).error().fmt(), "monitor not found: x");
}

TEST(DdcList, EnumerationFailureFailsTheOperation) {
  FakeDisplayConfig config;
  // Enumeration failing is the one failure that fails list, get and set alike, all with the same
  // text; code 5 is shown as 0x80070005.
  config.enum_error = 5;
  const std::string expected = "Windows monitor operation failed: EnumDisplayMonitors: " + err(0x80070005);
  EXPECT_EQ(list_ddc_monitors(config).error().fmt(), expected);
  EXPECT_EQ(get_ddc_brightness(config, "x").error().fmt(), expected);
  EXPECT_EQ(set_ddc_brightness(config, "x", 1).error().fmt(), expected);
  // FALSE is a failure even with no last error.
  config.enum_error = 0;
  // A FALSE return fails even when the last error is 0, giving err(0).
  EXPECT_EQ(list_ddc_monitors(config).error().fmt(),
            "Windows monitor operation failed: EnumDisplayMonitors: " + err(0));
}

// Each row breaks one step for the first of two displays; the second always lists.
struct DisplayFailure {
  std::string name;
  std::function<void(FakeDisplay&)> breaks;
  // False when the broken step makes the listing skip the first display.
  bool first_listed;
  std::string first_id_text;  // identifying text of the first display's monitor, when listed
  std::string first_name;
  // Expected log lines, exactly and in order.
  std::vector<std::string> log;
};

class DdcDisplayFailures : public ::testing::TestWithParam<DisplayFailure> {};

TEST_P(DdcDisplayFailures, SkipOrFallBackWithAWarning) {
  const DisplayFailure& row = GetParam();
  FakeDisplayConfig config;
  // The first display has an empty description and the device string "First", so fallbacks for the
  // name and the key can be seen.
  config.displays = {display(u"first-path", u""), display(u"second-path", u"Second")};
  config.displays[0].device_string = u"First";
  row.breaks(config.displays[0]);
  log::LogCapture capture;

  const auto listed = list_ddc_monitors(config);

  ASSERT_TRUE(listed) << listed.error().fmt();
  std::vector<Monitor> expected;
  if (row.first_listed) {
    // The expected id comes from short_id of the raw identifying text, independent of
    // ddc_monitor_id.
    expected.push_back(Monitor{short_id(row.first_id_text), row.first_name, 50, 100});
  }
  expected.push_back(Monitor{ddc_monitor_id("second-path", "Second", 0), "Second", 50, 100});
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(log_lines(capture), row.log);
  EXPECT_TRUE(config.every_group_destroyed_once());
}

// A row prints as its name, in CTest's list of tests and in a failure.
void PrintTo(const DisplayFailure& row, std::ostream* out) { *out << row.name; }

// Count or open failures skip the display with a warning. Monitor-info failure keys it
// "unknown-display" and names it "Monitor". Display-device failure keys it by the lower-cased
// device name. A blank device id quietly uses the adapter name. A failed probe or a current value
// above 65535 skips silently. A zero maximum skips with a warning. A failed destroy still lists
// the monitor. Win32 codes such as 31 appear as 0x8007001F; 0xC026258D passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, DdcDisplayFailures,
    ::testing::Values(
        DisplayFailure{"CountFails", [](FakeDisplay& d) { d.count = platform::CallResult<std::uint32_t>{false, 31, 0}; },
                       false, "", "",
                       {"WARN brivon::monitor::ddc: GetNumberOfPhysicalMonitorsFromHMONITOR failed: " + err(0x8007001F)}},
        DisplayFailure{"OpenFails", [](FakeDisplay& d) { d.open = CallStatus{false, 0xC026258D}; }, false, "", "",
                       {"WARN brivon::monitor::ddc: GetPhysicalMonitorsFromHMONITOR failed: " + err(0xC026258D)}},
        DisplayFailure{"MonitorInfoFails", [](FakeDisplay& d) { d.info_error = 1461; }, true, "unknown-display||0",
                       "Monitor", {"WARN brivon::monitor::ddc: GetMonitorInfoW failed: " + err(0x800705B5)}},
        DisplayFailure{"DisplayDeviceFails", [](FakeDisplay& d) { d.device_error = 0; }, true,
                       "\\\\.\\display1||0", "Monitor",
                       {"WARN brivon::monitor::ddc: EnumDisplayDevicesW failed for \\\\.\\DISPLAY1: " + err(0)}},
        DisplayFailure{"EmptyDeviceIdFallsBackToAdapter", [](FakeDisplay& d) { d.device_id = u"  "; }, true,
                       "\\\\.\\display1||0", "First", {}},
        DisplayFailure{"ProbeFails",
                       [](FakeDisplay& d) { d.monitors[0].vcp = {false, I2C, {}}; }, false, "", "", {}},
        DisplayFailure{"ZeroMaximum", [](FakeDisplay& d) { d.monitors[0].vcp = {true, 0, {0, 0}}; }, false, "", "",
                       {"WARN brivon::monitor::ddc: First reported a zero brightness maximum; skipping"}},
        DisplayFailure{"CurrentAboveU16", [](FakeDisplay& d) { d.monitors[0].vcp = {true, 0, {70000, 100}}; }, false,
                       "", "", {}},
        DisplayFailure{"DestroyFails", [](FakeDisplay& d) { d.destroy = CallStatus{false, 6}; }, true, "first-path||0",
                       "First", {"WARN brivon::monitor::ddc: DestroyPhysicalMonitors failed: " + err(0x80070006)}}),
    [](const auto& test) { return test.param.name; });

TEST(DdcList, FailedProbeIsADebugRecordOnly) {
  FakeDisplayConfig config;
  config.displays = {display(u"p", u"Dell", 70000, 100), display(u"q", u"LG", 50, 70000),
                     display(u"r", u"HP")};
  config.displays[2].monitors[0].vcp = {false, I2C, {}};
  // Records below Info are written only while Debug is configured.
  log::configure(log::Level::Debug);
  log::LogCapture capture;
  const auto listed = list_ddc_monitors(config);
  // Reset right after the call, so a failing assertion cannot leave Debug on for later tests.
  log::configure(log::Level::Info);
  ASSERT_TRUE(listed);
  // Current and maximum above 65535 and an I2C error each skip their monitor with one DEBUG
  // record.
  EXPECT_THAT(*listed, IsEmpty());
  EXPECT_THAT(log_lines(capture),
              ElementsAre("DEBUG brivon::monitor::ddc: brightness probe failed for Dell: Windows monitor operation "
                          "failed: brightness exceeds u16",
                          "DEBUG brivon::monitor::ddc: brightness probe failed for LG: Windows monitor operation "
                          "failed: maximum brightness exceeds u16",
                          "DEBUG brivon::monitor::ddc: brightness probe failed for HP: Windows monitor operation "
                          "failed: GetVCPFeatureAndVCPFeatureReply(0x10): " + err(I2C)));
  // At the application's level the record is not written.
  log::LogCapture quiet;
  ASSERT_TRUE(list_ddc_monitors(config));
  // At Info level the debug records are dropped.
  EXPECT_THAT(log_lines(quiet), IsEmpty());
}

TEST(DdcIds, TwinsAndIndexes) {
  FakeDisplayConfig config;
  // Two displays whose keys fall back to "unknown-display" with equal descriptions, the first
  // one unreadable; then one display with two equal physical monitors.
  config.displays = {display(u"", u"Generic PnP Monitor"), display(u"", u"generic pnp monitor "),
                     display(u"shared", u"Twin")};
  // Both twins fail monitor info, so both keys fall back to "unknown-display"; their descriptions
  // match after trimming and lower-casing.
  config.displays[0].info_error = 1461;
  config.displays[1].info_error = 1461;
  config.displays[0].monitors[0].vcp = {false, I2C, {}};
  // Two equal physical monitors in one group; they differ by index 0 and 1, not by a suffix.
  config.displays[2].monitors.push_back(config.displays[2].monitors[0]);
  log::LogCapture capture;

  const auto listed = list_ddc_monitors(config);

  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // The unlisted first twin still counts for the numbering.
  EXPECT_EQ((*listed)[0].id, "1ee28845a5cc5177-2");
  // The name is the description with its trailing space trimmed.
  EXPECT_EQ((*listed)[0].name, "generic pnp monitor");
  EXPECT_EQ((*listed)[1].id, ddc_monitor_id("shared", "twin", 0));
  EXPECT_EQ((*listed)[2].id, ddc_monitor_id("shared", "twin", 1));
  EXPECT_NE((*listed)[1].id, (*listed)[2].id);

  // The unlisted monitor is still reachable by its id, and its twin by the suffix.
  EXPECT_EQ(get_ddc_brightness(config, "1ee28845a5cc5177").error().fmt(),
            "Windows monitor operation failed: GetVCPFeatureAndVCPFeatureReply(0x10): " + err(I2C));
  // A write is sent even though this monitor's probe fails.
  ASSERT_TRUE(set_ddc_brightness(config, "1ee28845a5cc5177", 30));
  ASSERT_TRUE(set_ddc_brightness(config, "1ee28845a5cc5177-2", 31));
  // monitor_handle(display, monitor) gives the fake's handle for each physical monitor.
  EXPECT_EQ(config.writes, (std::vector<std::pair<platform::PhysicalMonitorHandle, std::uint32_t>>{
                               {FakeDisplayConfig::monitor_handle(0, 0), 30},
                               {FakeDisplayConfig::monitor_handle(1, 0), 31}}));
  // Four operations, each releasing all three groups once.
  EXPECT_EQ(config.groups_opened, 12);
  // Four operations, so every handle has four destroys.
  for (const auto& [handle, count] : config.destroy_count) {
    EXPECT_EQ(count, 4) << handle;
  }
}

TEST(DdcIds, DevicePathCaseDoesNotChangeTheId) {
  FakeDisplayConfig upper;
  upper.displays = {display(u"\\\\?\\DISPLAY#DEL41A9#UID4353", u"Dell")};
  FakeDisplayConfig lower;
  lower.displays = {display(u"\\\\?\\display#del41a9#uid4353", u"Dell")};
  // The key is lower-cased, so the case of the device path does not change the id.
  EXPECT_EQ(list_ddc_monitors(upper).value().at(0).id, list_ddc_monitors(lower).value().at(0).id);
}

TEST(DdcRead, AnswersTheCurrentValueOfTheMatchingMonitor) {
  FakeDisplayConfig config;
  // Display b has maximum 0, which the listing would skip.
  config.displays = {display(u"a", u"A", 10, 100), display(u"b", u"B", 20, 0)};
  const std::string b = ddc_monitor_id("b", "b", 0);
  // A maximum of 0 does not matter for a read.
  EXPECT_EQ(get_ddc_brightness(config, b).value(), 20);
  // Ids compare exactly; a trailing space finds nothing.
  EXPECT_EQ(get_ddc_brightness(config, b + " ").error().fmt(), "monitor not found: " + b + " ");
  // Each of the two reads opens and destroys both groups, giving four destroys, two per handle.
  EXPECT_EQ(config.destroy_order.size(), 4u);
  EXPECT_EQ(config.destroy_count.at(0x1000), 2);
  EXPECT_EQ(config.destroy_count.at(0x2000), 2);
}

struct WriteCase {
  std::string name;
  // Scripted results of successive write calls; once they run out, writes succeed.
  std::vector<CallStatus> answers;
  // Expected waits before each retry, in order.
  std::vector<std::chrono::milliseconds> sleeps;
  int warnings;
  std::string error;  // empty: success
  // Expected number of write calls made to the fake.
  std::size_t calls;
};

class DdcWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DdcWrite, RetriesOnlyTheTransientI2CError) {
  const WriteCase& row = GetParam();
  FakeDisplayConfig config;
  config.displays = {display(u"a", u"A")};
  config.displays[0].monitors[0].write_answers = row.answers;
  const std::string id = ddc_monitor_id("a", "a", 0);
  log::LogCapture capture;

  // 65535 is sent unchanged on every attempt.
  const auto written = set_ddc_brightness(config, id, 65535);

  if (row.error.empty()) {
    EXPECT_TRUE(written) << written.error().fmt();
  } else {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().fmt(), "Windows monitor operation failed: SetVCPFeature(0x10): " + row.error);
  }
  EXPECT_EQ(config.sleeps, row.sleeps);
  EXPECT_EQ(config.writes.size(), row.calls);
  for (const auto& w : config.writes) {
    EXPECT_EQ(w.second, 65535u);
  }
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < static_cast<std::size_t>(row.warnings); ++i) {
    // Each retry warning names the id and the wait taken from the matching sleeps entry.
    warnings.push_back(fmt::format(
        "WARN brivon::monitor::ddc: DDC brightness write for {} hit a transient I2C error; retrying in {} ms", id,
        row.sleeps[i].count()));
  }
  EXPECT_EQ(log_lines(capture), warnings);
  EXPECT_TRUE(config.every_group_destroyed_once());
}

// A row prints as its name, in CTest's list of tests and in a failure.
void PrintTo(const WriteCase& row, std::ostream* out) { *out << row.name; }

using std::chrono::milliseconds;
// Only the I2C error is retried: waits of 75 then 150 ms, and at most three calls. A third I2C
// failure is returned with no further warning. Any other code, including FALSE with last error 0,
// ends at once with that code.
INSTANTIATE_TEST_SUITE_P(
    Rows, DdcWrite,
    ::testing::Values(
        WriteCase{"FirstCallSucceeds", {}, {}, 0, "", 1},
        WriteCase{"TransientOnce", {{false, I2C}}, {milliseconds(75)}, 1, "", 2},
        WriteCase{"TransientThreeTimes",
                  {{false, I2C}, {false, I2C}, {false, I2C}},
                  {milliseconds(75), milliseconds(150)},
                  2,
                  err(I2C),
                  3},
        WriteCase{"OtherCodeOnSecondCall", {{false, I2C}, {false, 31}}, {milliseconds(75)}, 1, err(0x8007001F), 2},
        WriteCase{"OtherCodeFirst", {{false, 0xC0262583}}, {}, 0, err(0xC0262583), 1},
        WriteCase{"FalseWithoutLastError", {{false, 0}}, {}, 0, err(0), 1}),
    [](const auto& test) { return test.param.name; });

TEST(DdcRelease, EveryGroupIsDestroyedOnceWhenAnExceptionUnwinds) {
  FakeDisplayConfig config;
  config.displays = {display(u"a", u"A"), display(u"b", u"B"), display(u"c", u"C")};
  int reads = 0;
  // Throws on the second brightness read, halfway through listing.
  config.on_vcp_read = [&] {
    if (++reads == 2) {
      throw std::runtime_error("device gone");
    }
  };
  EXPECT_THROW((void)list_ddc_monitors(config), std::runtime_error);
  // All three groups are already open at the second read, yet each is destroyed once while the
  // exception unwinds.
  EXPECT_EQ(config.groups_opened, 3);
  EXPECT_TRUE(config.every_group_destroyed_once());
}

TEST(DdcRelease, FailedOpenIsNeverDestroyed) {
  FakeDisplayConfig config;
  config.displays = {display(u"a", u"A"), display(u"b", u"B")};
  // The first group fails to open, so only the second group's handle is ever destroyed, and the
  // write to the second display still succeeds.
  config.displays[0].open = CallStatus{false, 6};
  log::LogCapture capture;
  ASSERT_TRUE(set_ddc_brightness(config, ddc_monitor_id("b", "b", 0), 5));
  EXPECT_EQ(config.destroy_order, (std::vector<platform::PhysicalMonitorHandle>{0x2000}));
}

}  // namespace
}  // namespace brivon::monitor::ddc
