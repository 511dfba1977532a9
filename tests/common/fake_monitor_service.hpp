#pragma once
// A scripted MonitorService: answers the lists and errors it is given, records every call, and
// can throw from a call to stand for work that ends by an unrecovered failure.
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/monitor/monitor.hpp"

namespace brivon::testing {

class FakeMonitorService final : public monitor::MonitorService {
 public:
  // What list_monitors answers: the queue's front if any (popped), else `listed`.
  Result<std::vector<monitor::Monitor>> listed = std::vector<monitor::Monitor>{};
  std::deque<Result<std::vector<monitor::Monitor>>> listed_queue;
  // What set_brightness answers for an id; success when absent.
  std::function<Status(std::string_view id, std::uint16_t value)> on_set;
  Result<std::uint16_t> read = std::uint16_t{0};
  bool throw_on_list = false;

  int list_calls = 0;
  std::vector<std::string> reads;
  std::vector<std::pair<std::string, std::uint16_t>> writes;

  Result<std::vector<monitor::Monitor>> list_monitors() override {
    ++list_calls;
    if (throw_on_list) {
      throw std::runtime_error("enumeration blew up");
    }
    if (!listed_queue.empty()) {
      auto next = std::move(listed_queue.front());
      listed_queue.pop_front();
      return next;
    }
    return listed;
  }

  Result<std::uint16_t> get_brightness(std::string_view id) override {
    reads.emplace_back(id);
    return read;
  }

  Status set_brightness(std::string_view id, std::uint16_t value) override {
    writes.emplace_back(std::string(id), value);
    if (on_set) {
      return on_set(id, value);
    }
    return {};
  }
};

}  // namespace brivon::testing
