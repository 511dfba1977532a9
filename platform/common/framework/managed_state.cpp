// A value's destructor may have work to do before the process ends: the crash-report client,
// destroyed with the program's reporting state, ends its session and sends what it has queued.
// Whoever drops the last reference runs it, so the release drops the framework's own reference
// only once nobody else holds one: a thread that looked a value up a moment ago must not carry
// the destructor off with it while the process ends under it. Nobody can take a new reference
// meanwhile, since lookups already find nothing. The wait is bounded, so that a holder that
// never lets go cannot keep the process from ending.
#include "platform/common/framework/managed_state.hpp"

#include <algorithm>
#include <ranges>
#include <thread>

namespace brivon::platform::framework {

bool ManagedState::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  if (released_) return false;
  if (std::ranges::any_of(values_, [&](const auto& kept) { return kept.first == type; })) return false;
  values_.emplace_back(type, std::move(value));
  return true;
}

std::shared_ptr<void> ManagedState::get(std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(values_, [&](const auto& kept) { return kept.first == type; });
  return found == values_.end() ? nullptr : found->second;
}

void ManagedState::release(std::chrono::steady_clock::time_point give_up) {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> values;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    values.swap(values_);
  }
  for (auto& value : std::views::reverse(values)) {
    while (value.second.use_count() > 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    value.second.reset();
  }
}

}  // namespace brivon::platform::framework
