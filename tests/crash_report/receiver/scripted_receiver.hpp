#pragma once
// The scripted half of a loopback receiver, shared by its transports: the recorded requests and
// the answers, holds, delays and stalled bodies the tests set up. A transport turns each request
// it reads into a ReceivedRequest, asks take() what to answer and writes that out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/crash_report/receiver/receiver.hpp"

namespace brivon::testing {

class ScriptedReceiver : public LoopbackReceiver {
 public:
  [[nodiscard]] std::vector<ReceivedRequest> requests() const override {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

  void respond(ScriptedResponse response, std::string path) override {
    std::lock_guard lock(mutex_);
    responses_[std::move(path)] = std::move(response);
  }

  void hold(bool held) override {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
      if (!held) stall_released_ = true;
    }
    changed_.notify_all();
  }

  void delay(std::string path, std::chrono::milliseconds wait) override {
    std::lock_guard lock(mutex_);
    delays_[std::move(path)] = wait;
  }

  void stall_body(std::string path, std::string first_piece) override {
    std::lock_guard lock(mutex_);
    stalls_[std::move(path)] = std::move(first_piece);
  }

 protected:
  struct Answer {
    ScriptedResponse response;
    std::optional<std::string> stall;  // the first piece of a body that then stalls
    bool stopping = false;             // the receiver stopped while this request waited
  };

  // Records the request, waits while held, picks the answer scripted for `path` (the request's
  // path without its query) or for every path, waits out the path's delay and notes the moment
  // of the answer.
  Answer take(ReceivedRequest request, const std::string& path) {
    Answer answer;
    std::unique_lock lock(mutex_);
    request.received = std::chrono::steady_clock::now();
    const std::size_t index = requests_.size();
    requests_.push_back(std::move(request));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (auto it = responses_.find(path); it != responses_.end()) {
      answer.response = it->second;
    } else if (auto all = responses_.find(""); all != responses_.end()) {
      answer.response = all->second;
    }
    if (auto it = stalls_.find(path); it != stalls_.end()) answer.stall = it->second;
    std::chrono::milliseconds wait{0};
    if (auto it = delays_.find(path); it != delays_.end()) wait = it->second;
    changed_.wait_for(lock, wait, [&] { return stopping_; });
    answer.stopping = stopping_;
    if (!answer.stopping) requests_[index].answered = std::chrono::steady_clock::now();
    return answer;
  }

  // After a stalled body's first piece: returns once hold(false) released it or the receiver stops.
  void wait_for_stall_release() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stall_released_ || stopping_; });
  }

  // Wakes every waiting handler for good; a transport calls it before it joins its threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, ScriptedResponse> responses_;
  std::map<std::string, std::string> stalls_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  bool held_ = false;
  bool stall_released_ = false;
  bool stopping_ = false;
};

}  // namespace brivon::testing
