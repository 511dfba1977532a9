#pragma once
// A web-view engine that draws nothing: each view records what the window asked of it, and the
// test plays the page through the view's client (posting messages, starting documents, clicking
// links). Local origin is on unless a test turns it off.
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/framework/web_view.hpp"

namespace brivon::testing {

namespace fw = brivon::platform::framework;
namespace w32 = brivon::platform::framework::win32;

struct FakeWebView final : w32::WebView {
  HWND parent = nullptr;
  w32::WebViewOptions options;
  w32::WebViewClient* client = nullptr;
  std::vector<RECT> bounds;
  std::vector<bool> visible;
  std::vector<std::thread::id> visible_threads;
  int focused = 0;
  int moved = 0;
  std::vector<std::string> scripts;
  std::vector<std::thread::id> script_threads;
  bool local = true;
  std::vector<FakeWebView*>* registry = nullptr;

  // A stand-in for the engine's own window over the page's bounds, when the factory makes one.
  HWND child = nullptr;
  std::vector<COLORREF> backgrounds;

  ~FakeWebView() override {
    if (registry) std::erase(*registry, this);
    if (child && IsWindow(child)) DestroyWindow(child);
  }
  void set_bounds(const RECT& rect) override {
    bounds.push_back(rect);
    if (child) {
      SetWindowPos(child, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  void set_background(COLORREF colour) override { backgrounds.push_back(colour); }
  void set_visible(bool value) override {
    visible.push_back(value);
    visible_threads.push_back(std::this_thread::get_id());
  }
  void focus() override { ++focused; }
  void parent_moved() override { ++moved; }
  void run_script(const std::string& script) override {
    scripts.push_back(script);
    script_threads.push_back(std::this_thread::get_id());
  }
  [[nodiscard]] bool local_origin() const override { return local; }
};

class FakeWebViewFactory final : public w32::WebViewFactory {
 public:
  fw::FwResult<std::unique_ptr<w32::WebView>> create(HWND parent, const w32::WebViewOptions& options,
                                                     w32::WebViewClient& client) override {
    if (!failure.empty()) return std::unexpected(failure);
    auto view = std::make_unique<FakeWebView>();
    view->parent = parent;
    view->options = options;
    view->client = &client;
    view->registry = &views;
    if (child_windows) {
      static const ATOM page_class = [] {
        WNDCLASSEXW page{};
        page.cbSize = sizeof(page);
        page.lpfnWndProc = DefWindowProcW;
        page.hInstance = GetModuleHandleW(nullptr);
        page.lpszClassName = L"BrivonTestPage";
        return RegisterClassExW(&page);
      }();
      (void)page_class;
      view->child = CreateWindowExW(0, L"BrivonTestPage", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    }
    views.push_back(view.get());
    return std::unique_ptr<w32::WebView>(std::move(view));
  }
  [[nodiscard]] std::string engine_version() const override { return "1.2.3"; }

  // The view of a window's label, while its window lives.
  FakeWebView* view(const std::string& label) const {
    for (auto* view : views) {
      if (view->options.label == label) return view;
    }
    return nullptr;
  }

  std::vector<FakeWebView*> views;
  std::string failure;
  // Each view gets a child window over its bounds, as the engine's window covers the page.
  bool child_windows = false;
};

}  // namespace brivon::testing
