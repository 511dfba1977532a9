#include "platform/thread_stack.hpp"

#include <pthread.h>

#include <exception>

namespace brivon::platform::thread_stack {

namespace {

struct Job {
  std::function<void()> body;
  std::exception_ptr failure;
};

void* thread_main(void* argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    job->body();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

std::expected<void, int> run_and_join(std::size_t stack_size, std::function<void()> body) {
  Job job{std::move(body), nullptr};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(error);
  pthread_t thread;
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(error);
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return {};
}

}  // namespace brivon::platform::thread_stack
