#pragma once
// Injected time, ids and chance for the crash-report client, so envelopes are exact.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/crash_report.hpp"

namespace brivon::testing {

class FakeSources {
 public:
  // 2026-01-05T10:00:00.250Z
  static constexpr std::chrono::system_clock::time_point START{std::chrono::milliseconds(1767607200250)};

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    offset_ += by;
  }
  void set_random(double value) {
    std::lock_guard lock(mutex_);
    random_ = value;
  }

  // The n-th id handed out, from 1.
  static std::string uuid(int n) { return fmt::format("{:032x}", n); }

  void install(platform::crash_report::ClientOptions& options) {
    options.wall_clock = [this] {
      std::lock_guard lock(mutex_);
      return START + offset_;
    };
    options.monotonic_clock = [this] {
      std::lock_guard lock(mutex_);
      return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + offset_;
    };
    options.sample_random = [this] {
      std::lock_guard lock(mutex_);
      return random_;
    };
    options.new_uuid = [this] { return uuid(++ids_); };
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds offset_{0};
  double random_ = 0.5;
  std::atomic<int> ids_{0};
};

}  // namespace brivon::testing
