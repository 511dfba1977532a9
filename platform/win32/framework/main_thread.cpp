// Work from other threads is queued under a lock and the message-only window is woken with one
// posted message per batch: the window procedure swaps the queue out and runs it, so a burst of
// posts never fills the thread's message queue (10,000 messages) and work runs in posting order.
// Modal loops (menus, moving a window) dispatch posted messages too, so work never waits for them.
// Work put off for a while waits for a timer of the window's own, whose WM_TIMER only queues it.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/win32/framework/win32_app.hpp"

namespace brivon::platform::framework::win32 {
namespace {

constexpr UINT WM_RUN_QUEUE = WM_APP + 0x100;

// Every MainThread that exists, oldest first (tests make more than one, on more than one thread).
std::mutex queues_lock;
std::vector<MainThread*>& queues() {
  static auto* all = new std::vector<MainThread*>();  // never destroyed: one may outlive static destruction
  return *all;
}

void run_guarded(std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window framework: main-thread work failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "window framework: main-thread work failed\n");
  }
}

}  // namespace

FwResult<std::unique_ptr<MainThread>> MainThread::create(const std::wstring& window_name) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = MESSAGE_WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(system_error_text("could not register the message window class", GetLastError()));
  }
  std::unique_ptr<MainThread> main(new MainThread());
  main->thread_ = std::this_thread::get_id();
  main->window_ = CreateWindowExW(0, MESSAGE_WINDOW_CLASS, window_name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, main.get());
  if (!main->window_) return std::unexpected(system_error_text("could not create the message window", GetLastError()));
  {
    std::lock_guard lock(queues_lock);
    queues().push_back(main.get());
  }
  return main;
}

MainThread::~MainThread() {
  {
    std::lock_guard lock(queues_lock);
    std::erase(queues(), this);
  }
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

MainThread* MainThread::of_this_thread() {
  std::lock_guard lock(queues_lock);
  const auto& all = queues();
  auto found = std::find_if(all.rbegin(), all.rend(), [](const MainThread* main) { return main->here(); });
  return found == all.rend() ? nullptr : *found;
}

void MainThread::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (signalled_) return;
  // A failed post leaves the flag clear, so that the next post tries again.
  signalled_ = PostMessageW(window_, WM_RUN_QUEUE, 0, 0) != FALSE;
}

void MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (delay.count() <= 0) {
    post(std::move(work));
    return;
  }
  // A window's timer is set by the thread that owns the window.
  if (!here()) {
    post([this, delay, work = std::move(work)]() mutable { post_after(delay, std::move(work)); });
    return;
  }
  const auto ms = static_cast<UINT>(std::min<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MAXIMUM));
  UINT_PTR id = ++last_timer_;
  while (id == 0 || timers_.contains(id)) id = ++last_timer_;
  if (SetTimer(window_, id, ms, nullptr) == 0) {
    std::fprintf(stderr, "window framework: %s\n",
                 system_error_text("could not put main-thread work off", GetLastError()).c_str());
    return;
  }
  timers_.emplace(id, std::move(work));
}

void MainThread::timer_due(UINT_PTR id) {
  KillTimer(window_, id);
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  auto work = std::move(found->second);
  timers_.erase(found);
  post(std::move(work));
}

void MainThread::run_and_wait(const std::function<void()>& work) {
  struct Call {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool ran = false;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  };
  auto call = std::make_shared<Call>();
  call->work = &work;
  if (!call->done) throw std::runtime_error(system_error_text("could not wait for the main thread", GetLastError()));
  // The waiting caller keeps `work` alive; the queue holds only the shared record, which tells
  // the caller when it is dropped unrun (the loop has ended).
  struct Signal {
    std::shared_ptr<Call> call;
    ~Signal() {
      if (call) SetEvent(call->done);
    }
  };
  auto signal = std::make_shared<Signal>();
  signal->call = call;
  post([signal] {
    try {
      (*signal->call->work)();
    } catch (...) {
      signal->call->failure = std::current_exception();
    }
    signal->call->ran = true;
  });
  signal.reset();
  WaitForSingleObject(call->done, INFINITE);
  CloseHandle(call->done);
  if (call->failure) std::rethrow_exception(call->failure);
  if (!call->ran) throw std::runtime_error("the main thread no longer runs work");
}

void MainThread::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    signalled_ = false;
  }
  for (auto& work : batch) run_guarded(work);
}

LRESULT CALLBACK MainThread::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    if (message == WM_RUN_QUEUE) {
      self->drain();
      return 0;
    }
    if (message == WM_TIMER) {
      self->timer_due(wparam);
      return 0;
    }
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      return data && self->copy_data_ ? self->copy_data_(*data) : FALSE;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brivon::platform::framework::win32
