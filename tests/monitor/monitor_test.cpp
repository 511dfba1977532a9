/*
 * Tests the layer that joins two monitor back ends, WMI and DDC, behind prefixed ids.
 * list_monitors collects both lists, WMI first, and prefixes each id with "wmi:" or "ddc:".
 * get_brightness and set_brightness match the exact prefix and hand the rest of the id to the
 * chosen back end. ScriptedBackend stands in for both back ends and records the ids it receives.
 * Also covered are short_id, make_ids_unique, error texts, JSON serialisation, and
 * SystemMonitorService returning plain error strings.
 */
#include "src/monitor/monitor.hpp"

#include <gtest/gtest.h>

#include "tests/common/test_support.hpp"

namespace brivon::monitor {
namespace {

// A back end answering scripted lists and recording the ids it was handed.
class ScriptedBackend final : public Backend {
 public:
  // Returned as-is by list(); an empty list by default, or an error a test puts here.
  MonitorResult<std::vector<Monitor>> listed = std::vector<Monitor>{};
  std::vector<std::string> reads;
  std::vector<std::pair<std::string, std::uint16_t>> writes;

  MonitorResult<std::vector<Monitor>> list() override { return listed; }
  MonitorResult<std::uint16_t> get_brightness(std::string_view id) override {
    reads.emplace_back(id);
    // Only "x" is unknown, so a back end error can be seen passing through dispatch unchanged.
    if (id == "x") return std::unexpected(MonitorError::not_found(std::string(id)));
    return std::uint16_t{42};
  }
  MonitorResult<void> set_brightness(std::string_view id, std::uint16_t value) override {
    writes.emplace_back(std::string(id), value);
    return {};
  }
};

TEST(ShortId, FirstEightDigestBytes) {
  // 16 lower-case hex digits, that is eight bytes; empty input is hashed too rather than rejected.
  EXPECT_EQ(short_id("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(short_id(""), "e3b0c44298fc1c14");
}

TEST(MakeIdsUnique, NumbersRepeatsInOrder) {
  using Ids = std::vector<std::string>;
  // The first occurrence keeps its id and the nth repeat gets "-n", counted per id: A, B, A, A, B
  // becomes A, B, A-2, A-3, B-2.
  EXPECT_EQ(make_ids_unique({"A", "B", "A", "A", "B"}), (Ids{"A", "B", "A-2", "A-3", "B-2"}));
  EXPECT_EQ(make_ids_unique({}), Ids{});
  EXPECT_EQ(make_ids_unique({"A"}), Ids{"A"});
  // A numbered id is never entered: an input that already reads like one counts on its own.
  EXPECT_EQ(make_ids_unique({"A", "A", "A-2"}), (Ids{"A", "A-2", "A-2"}));
}

TEST(MonitorError, Messages) {
  EXPECT_EQ(MonitorError::out_of_range(120, 100).fmt(), "brightness 120 exceeds monitor maximum 100");
  EXPECT_EQ(MonitorError::not_found("abc").fmt(), "monitor not found: abc");
  EXPECT_EQ(MonitorError::invalid_id("").fmt(), "invalid monitor id: ");
  EXPECT_EQ(MonitorError::windows_call("SetVCPFeature(0x10): x").fmt(),
            "Windows monitor operation failed: SetVCPFeature(0x10): x");
}

TEST(MonitorJson, CompactWithFixedKeyOrder) {
  const Monitor m{"ddc:0123456789abcdef", "Monitor", 40, 100};
  // No spaces, and keys always in this order.
  EXPECT_EQ(m.serialize(), R"({"id":"ddc:0123456789abcdef","name":"Monitor","currentBrightness":40,"maxBrightness":100})");
  EXPECT_EQ(serialize_monitors({}), "[]");
  // Quotes in a name are escaped, and a current value above the maximum is written as given.
  const std::vector<Monitor> two{{"wmi:1", "Built-in \"Panel\"", 65535, 100}, {"ddc:2", "", 0, 1}};
  EXPECT_EQ(serialize_monitors(two),
            R"([{"id":"wmi:1","name":"Built-in \"Panel\"","currentBrightness":65535,"maxBrightness":100},)"
            R"({"id":"ddc:2","name":"","currentBrightness":0,"maxBrightness":1}])");
}

class Dispatch : public ::testing::Test {
 protected:
  ScriptedBackend wmi;
  ScriptedBackend ddc;
  // Declared after wmi and ddc so both exist when Backends is built from them; WMI goes first, DDC
  // second.
  Backends backends{wmi, ddc};
  log::LogCapture capture;
};

TEST_F(Dispatch, RoutesByExactPrefix) {
  struct Case {
    std::string id;
    std::string error;  // empty: routed
  };
  // Prefixes match case-sensitively and without leading space, and a prefix with nothing after it
  // is invalid.
  const Case invalid[] = {
      {"", "invalid monitor id: "},
      {"ddc:", "invalid monitor id: ddc:"},
      {"wmi:", "invalid monitor id: wmi:"},
      {"DDC:0123456789abcdef", "invalid monitor id: DDC:0123456789abcdef"},
      {" ddc:0123456789abcdef", "invalid monitor id:  ddc:0123456789abcdef"},
      {"usb:0123456789abcdef", "invalid monitor id: usb:0123456789abcdef"},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(get_brightness(backends, c.id).error().fmt(), c.error);
    EXPECT_EQ(set_brightness(backends, c.id, 1).error().fmt(), c.error);
  }
  // No invalid id reaches either back end, for reads or for writes.
  EXPECT_TRUE(wmi.reads.empty() && ddc.reads.empty() && wmi.writes.empty() && ddc.writes.empty());

  EXPECT_EQ(get_brightness(backends, "ddc:x").error().fmt(), "monitor not found: x");
  // Only the four prefix characters are removed, so " Y" keeps its leading space.
  EXPECT_EQ(get_brightness(backends, "wmi: Y").value(), 42);
  EXPECT_EQ(ddc.reads, std::vector<std::string>{"x"});
  EXPECT_EQ(wmi.reads, std::vector<std::string>{" Y"});  // the rest goes on untouched

  // 65535 passes through; dispatch does no range check.
  ASSERT_TRUE(set_brightness(backends, "ddc:abc", 65535).has_value());
  EXPECT_EQ(ddc.writes, (std::vector<std::pair<std::string, std::uint16_t>>{{"abc", 65535}}));
}

TEST_F(Dispatch, ListsWmiFirstWithPrefixes) {
  wmi.listed = std::vector<Monitor>{{"w1", "Panel", 50, 100}, {"w2", "Panel 2", 60, 100}};
  ddc.listed = std::vector<Monitor>{{"d1", "Dell", 30, 75}};
  const auto list = list_monitors(backends).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "wmi:w1");
  EXPECT_EQ(list[1].id, "wmi:w2");
  EXPECT_EQ(list[2], (Monitor{"ddc:d1", "Dell", 30, 75}));
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(Dispatch, OneFailingBackEndIsLoggedAndDropped) {
  wmi.listed = std::unexpected(MonitorError::windows_call("connect WMI: boom"));
  // One back end failing still gives success with the other's list and one warning naming the back
  // end that failed.
  EXPECT_EQ(list_monitors(backends).value(), std::vector<Monitor>{});
  EXPECT_EQ(testing::log_lines(capture),
            std::vector<std::string>{
                "WARN brivon::monitor: WMI monitor enumeration failed: Windows monitor operation failed: connect WMI: boom"});

  capture.clear();
  wmi.listed = std::vector<Monitor>{{"w1", "Panel", 50, 100}};
  ddc.listed = std::unexpected(MonitorError::windows_call("EnumDisplayMonitors: no"));
  const auto list = list_monitors(backends).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "wmi:w1");
  EXPECT_EQ(testing::log_lines(capture),
            std::vector<std::string>{
                "WARN brivon::monitor: DDC monitor enumeration failed: Windows monitor operation failed: "
                "EnumDisplayMonitors: no"});
}

TEST_F(Dispatch, BothFailingGiveOneCombinedErrorAndNoLog) {
  wmi.listed = std::unexpected(MonitorError::windows_call("a"));
  ddc.listed = std::unexpected(MonitorError::not_found("b"));
  // When both fail, one error carries both messages, WMI first, and nothing is logged.
  EXPECT_EQ(list_monitors(backends).error().fmt(),
            "Windows monitor operation failed: WMI backend: Windows monitor operation failed: a; "
            "DDC backend: monitor not found: b");
  EXPECT_TRUE(capture.records().empty());
}

TEST(SystemMonitorService, AnswersMessageTexts) {
  SystemMonitorService service;
  // The service returns errors as the fmt() text of MonitorError.
  EXPECT_EQ(service.get_brightness("nope").error(), "invalid monitor id: nope");
  EXPECT_EQ(service.set_brightness("DDC:0123456789abcdef", 3).error(), "invalid monitor id: DDC:0123456789abcdef");
  EXPECT_TRUE(service.list_monitors().has_value());
}

}  // namespace
}  // namespace brivon::monitor
