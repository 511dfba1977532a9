#include "platform/thread.hpp"

#include <pthread.h>

namespace brivon::platform::thread {
namespace {
thread_local std::string current_thread_name;
}

void set_current_name(std::string_view name) {
  current_thread_name.assign(name);
  // The kernel keeps 15 bytes and a terminator.
  const std::string shown(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shown.c_str());
}

std::string current_name() {
  return current_thread_name;
}

}  // namespace brivon::platform::thread
