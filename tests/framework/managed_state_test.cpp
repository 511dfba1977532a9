#include "platform/common/framework/managed_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace {

using brivon::platform::framework::ManagedState;
using Clock = std::chrono::steady_clock;

// Notes, when destroyed, its name and whether the destroying thread was `thread`.
struct Noted {
  struct Log {
    std::mutex mutex;
    std::vector<std::string> gone;
    std::thread::id thread;
  };
  Noted(std::shared_ptr<Log> into, std::string called) : log(std::move(into)), name(std::move(called)) {}
  ~Noted() {
    std::lock_guard lock(log->mutex);
    log->gone.push_back(name + (std::this_thread::get_id() == log->thread ? "" : " elsewhere"));
  }
  std::shared_ptr<Log> log;
  std::string name;
};
template <int N>
struct Kind : Noted {
  using Noted::Noted;
};

std::vector<std::string> gone(const std::shared_ptr<Noted::Log>& log) {
  std::lock_guard lock(log->mutex);
  return log->gone;
}

TEST(ManagedStateTest, ReleaseDestroysTheLastHandedOverFirstAndLeavesNothingBehind) {
  auto log = std::make_shared<Noted::Log>();
  log->thread = std::this_thread::get_id();
  ManagedState state;
  EXPECT_TRUE(state.manage(typeid(Kind<1>), std::make_shared<Kind<1>>(log, "first")));
  EXPECT_TRUE(state.manage(typeid(Kind<2>), std::make_shared<Kind<2>>(log, "second")));
  EXPECT_FALSE(state.manage(typeid(Kind<1>), std::make_shared<Kind<1>>(log, "another first")));
  EXPECT_THAT(gone(log), ::testing::ElementsAre("another first"));
  EXPECT_TRUE(state.manage(typeid(Kind<3>), std::make_shared<Kind<3>>(log, "third")));

  state.release(Clock::now() + std::chrono::seconds(5));
  EXPECT_THAT(gone(log), ::testing::ElementsAre("another first", "third", "second", "first"));
  EXPECT_EQ(state.get(typeid(Kind<2>)), nullptr);
  EXPECT_FALSE(state.manage(typeid(Kind<4>), std::make_shared<Kind<4>>(log, "late")));
}

// A thread that looked a value up shortly before the end still holds it when the release
// comes: the value is destroyed on the releasing thread once the holder let go, not by the
// holder at some later moment.
TEST(ManagedStateTest, AValueStillHeldElsewhereIsWaitedForAndDestroyedByTheRelease) {
  auto log = std::make_shared<Noted::Log>();
  log->thread = std::this_thread::get_id();
  ManagedState state;
  state.manage(typeid(Kind<1>), std::make_shared<Kind<1>>(log, "held"));
  std::atomic<bool> holding{false};
  std::thread holder([&state, &holding, held = std::shared_ptr<void>()]() mutable {
    held = state.get(typeid(Kind<1>));
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  while (!holding) std::this_thread::yield();
  state.release(Clock::now() + std::chrono::seconds(30));
  EXPECT_THAT(gone(log), ::testing::ElementsAre("held"));
  holder.join();
}

// A holder that never lets go does not keep the release (and with it the end of the process)
// waiting past its bound; the value is then left to the holder.
TEST(ManagedStateTest, TheWaitForAHolderEndsAtItsBound) {
  auto log = std::make_shared<Noted::Log>();
  log->thread = std::this_thread::get_id();
  ManagedState state;
  state.manage(typeid(Kind<1>), std::make_shared<Kind<1>>(log, "kept"));
  state.manage(typeid(Kind<2>), std::make_shared<Kind<2>>(log, "free"));
  auto held = state.get(typeid(Kind<1>));
  const auto started = Clock::now();
  state.release(started + std::chrono::milliseconds(200));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_THAT(gone(log), ::testing::ElementsAre("free"));
  log->thread = {};
  held.reset();
  EXPECT_THAT(gone(log), ::testing::ElementsAre("free", "kept elsewhere"));
}

}  // namespace
