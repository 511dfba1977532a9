#pragma once
// A thread with a stack size of the caller's choosing (std::thread keeps the system's default),
// started and waited for in one call.
#include <cstddef>
#include <expected>
#include <functional>

namespace brivon::platform::thread_stack {

// Runs `body` on a new thread whose stack reserves `stack_size` bytes and waits until it ends.
// When the thread cannot be started, `body` never runs and the answer is the operating system's
// error number (errno on Linux, the Windows error code on Windows). An exception that leaves
// `body` is thrown again on the calling thread after the join.
[[nodiscard]] std::expected<void, int> run_and_join(std::size_t stack_size, std::function<void()> body);

}  // namespace brivon::platform::thread_stack
