#pragma once
// The managed state of an application: at most one value per type, handed over by the program
// and looked up by type from any thread, and released by the framework at the end of the run,
// after its windows and tray icons are gone and before the process ends.
#include <chrono>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace brivon::platform::framework {

class ManagedState {
 public:
  // How long the release waits, in all, for other holders of the values to let go.
  static constexpr std::chrono::milliseconds HOLDER_WAIT{2000};

  // Keeps `value` unless a value of `type` is kept already (or the state was released): then
  // `value` is discarded and the answer is false.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  // The value of `type`; null when there is none, or no longer is.
  [[nodiscard]] std::shared_ptr<void> get(std::type_index type) const;

  // Destroys the values, the last handed over first, on the calling thread. A value still held
  // elsewhere (a worker thread in the middle of a report, say) is waited for until it is the
  // last reference, until `give_up` at most; after that it is left to its other holders. Later
  // lookups find nothing.
  void release(std::chrono::steady_clock::time_point give_up);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> values_;  // in the order of hand-over
  bool released_ = false;
};

}  // namespace brivon::platform::framework
