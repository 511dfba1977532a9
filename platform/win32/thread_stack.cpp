#include "platform/thread_stack.hpp"

#include <windows.h>

#include <exception>

namespace brivon::platform::thread_stack {

namespace {

struct Job {
  std::function<void()> body;
  std::exception_ptr failure;
};

DWORD WINAPI thread_main(LPVOID argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    job->body();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return 0;
}

}  // namespace

std::expected<void, int> run_and_join(std::size_t stack_size, std::function<void()> body) {
  Job job{std::move(body), nullptr};
  // A reservation, not a commit: the pages of the stack are taken only as the thread uses them.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(static_cast<int>(GetLastError()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

}  // namespace brivon::platform::thread_stack
