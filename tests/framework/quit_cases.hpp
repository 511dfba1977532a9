#pragma once
// The quit tests of both hosts: the program of tests/framework/quit_program.hpp, its reports on a
// loopback receiver, quits; what reaches the receiver and how soon the process ends. Each host's
// test starts the program its own way (run_quit_program) and checks the end with check_quit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/common/framework/managed_state.hpp"
#include "platform/crash_report.hpp"
#include "tests/crash_report/receiver/envelope_parts.hpp"
#include "tests/crash_report/receiver/receiver.hpp"

namespace brivon::testing {

struct QuitCase {
  const char* name;
  bool reports;
  const char* holder;     // as quit_program.hpp takes it
  bool receiver_answers;  // else it takes every request and never answers
  bool settles;           // the session's end and the queued counter arrive
  friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

inline const QuitCase QUIT_CASES[] = {
    {"ReportsOn", true, "none", true, true},
    {"ReportsOff", false, "none", true, false},
    {"ReceiverNeverAnswers", true, "none", false, false},
    {"AThreadHoldsTheReportingStateForAMoment", true, "brief", true, true},
    {"AThreadHoldsTheReportingStateForGood", true, "forever", true, false},
};

// From the quit to the end of the process: the wait for other holders, the client's shutdown
// timeout, and room for a busy machine.
inline const std::chrono::milliseconds QUIT_BOUND =
    platform::framework::ManagedState::HOLDER_WAIT + platform::crash_report::ClientOptions{}.shutdown_timeout +
    std::chrono::seconds(4);
// A program still running this long after its quit is ended by the test, which has failed.
inline const std::chrono::milliseconds QUIT_GIVE_UP = QUIT_BOUND + std::chrono::seconds(15);
// A program that has not quit this long after its start is ended too (a cold Wine prefix is slow).
inline constexpr auto START_GIVE_UP = std::chrono::seconds(60);

struct QuitEnd {
  bool quit = false;   // the program made its mark
  bool ended = false;  // and ended by itself
  unsigned code = 0;
  std::chrono::milliseconds took{0};  // from the mark to the end
};

// The items of every envelope received, as "type payload".
inline std::vector<std::string> received_items(const LoopbackReceiver& receiver) {
  std::vector<std::string> items;
  for (const auto& request : receiver.requests()) {
    const auto parts = split_envelope(request.body);
    EXPECT_TRUE(parts.well_formed) << request.body;
    for (const auto& item : parts.items) {
      rapidjson::Document header;
      header.Parse(item.header.c_str());
      items.push_back(std::string(header.HasParseError() ? "?" : header["type"].GetString()) + " " + item.payload);
    }
  }
  return items;
}

inline void check_quit(const QuitCase& c, const LoopbackReceiver& receiver, const QuitEnd& end) {
  ASSERT_TRUE(end.quit) << "the program did not get as far as its quit";
  ASSERT_TRUE(end.ended) << "the program still ran " << QUIT_GIVE_UP.count() << " ms after its quit";
  EXPECT_EQ(end.code, 0U);
  EXPECT_LT(end.took, QUIT_BOUND) << "the quit took " << end.took.count() << " ms";
  using ::testing::AllOf;
  using ::testing::Contains;
  using ::testing::HasSubstr;
  using ::testing::StartsWith;
  const auto items = received_items(receiver);
  if (!c.reports) {
    EXPECT_THAT(items, ::testing::IsEmpty()) << "sent while reports were off";
  } else if (!c.receiver_answers) {
    EXPECT_FALSE(receiver.requests().empty()) << "nothing was stuck on the receiver";
  } else if (c.settles) {
    EXPECT_THAT(items, Contains(AllOf(StartsWith("session "), HasSubstr("\"did\":\"install-1\""),
                                      HasSubstr("\"status\":\"exited\""))));
    EXPECT_THAT(items, Contains(AllOf(StartsWith("trace_metric "), HasSubstr("\"brivon.app.start\""))));
  }
}

}  // namespace brivon::testing
