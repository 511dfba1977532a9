#pragma once
// A value behind a mutex, with a poisoned mark: when an exception leaves a scope that holds the
// lock, the mark is set and never cleared. The next holder sees the value as it was left and
// can ask whether the lock is poisoned, and each caller decides whether to refuse or go on.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace brivon::support {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_.poisoned_.store(true, std::memory_order_relaxed);
      }
    }

    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }
    // Whether the lock was poisoned when this holder took it (or since).
    [[nodiscard]] bool poisoned() const { return owner_.poisoned_.load(std::memory_order_relaxed); }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(owner), hold_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded& owner_;
    std::unique_lock<std::mutex> hold_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  [[nodiscard]] Lock lock() { return Lock(*this); }
  [[nodiscard]] bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  // Marks the lock poisoned: for work that failed without an exception but left the value
  // in an unknown state.
  void poison() { poisoned_.store(true, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace brivon::support
