/*
 * Tests run_and_join, which runs a body on a new thread with a requested stack size and then waits
 * for it. On success it returns a value and the body has run on a thread other than the caller's.
 * An exception thrown by the body reaches the caller only after the join. A thread that cannot be
 * created yields an error code instead, and the body never runs.
 */
#include "platform/thread_stack.hpp"

#include <cstdint>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace brivon::platform::thread_stack {
namespace {

// Recursion that needs several MiB of stack: more than a default thread may have, well within 8 MiB.
std::uint64_t deep(int depth) {
  // The array is volatile, so each level's store must really happen and every frame keeps its 1
  // KiB. At depth 6000 that is about 6 MiB, which only fits because the test asks for 8 MiB.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return static_cast<std::uint64_t>(frame[0]);
  return deep(depth - 1) + static_cast<std::uint64_t>(frame[0]);
}

TEST(ThreadStack, RunsTheBodyOnItsOwnThreadAndWaitsForIt) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  std::uint64_t sum = 0;
  // The body writes worker and sum through references into this frame, which is only sound because
  // run_and_join returns after the thread has finished.
  auto ran = run_and_join(8 * 1024 * 1024, [&] {
    worker = std::this_thread::get_id();
    sum = deep(6000);  // about 6 MiB of frames
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_NE(worker, caller);
  EXPECT_GT(sum, 0U);
}

TEST(ThreadStack, AnExceptionOfTheBodyArrivesAfterTheJoin) {
  // The body's std::runtime_error surfaces from run_and_join itself, with its type intact, so
  // EXPECT_THROW can match it.
  EXPECT_THROW((void)run_and_join(1024 * 1024, [] { throw std::runtime_error("configuration broke"); }),
               std::runtime_error);
}

TEST(ThreadStack, AThreadThatCannotStartAnswersTheSystemError) {
  bool ran = false;
  // A stack of half the address space cannot be reserved, so creation fails, error() carries a
  // nonzero system code and ran stays false.
  auto started = run_and_join(SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error(), 0);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace brivon::platform::thread_stack
