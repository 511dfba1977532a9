#pragma once
// A page with nothing behind it for tests of the page bridge: the main window's local page, whose
// window operations all succeed; the bridge's scripts go to `run`, or are kept in `scripts`.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/framework/bridge.hpp"

namespace brivon::testing {

class StubPage final : public platform::framework::bridge::Page {
 public:
  StubPage() = default;
  explicit StubPage(std::function<void(const std::string&)> run) : run_(std::move(run)) {}

  std::vector<std::string> scripts;  // when no `run` was given

  [[nodiscard]] std::string page_label() const override { return "main"; }
  [[nodiscard]] bool local_origin() const override { return true; }
  void run_script(std::string script) override {
    if (run_) {
      run_(script);
    } else {
      scripts.push_back(std::move(script));
    }
  }
  [[nodiscard]] platform::framework::bridge::PageListeners& listeners() override { return listeners_; }
  [[nodiscard]] platform::framework::FwResult<bool> page_is_visible() override { return true; }
  [[nodiscard]] platform::framework::FwStatus page_hide() override { return {}; }
  [[nodiscard]] platform::framework::FwStatus page_minimize() override { return {}; }
  [[nodiscard]] platform::framework::FwStatus start_dragging() override { return {}; }
  [[nodiscard]] platform::framework::FwStatus toggle_maximize() override { return {}; }
  [[nodiscard]] platform::framework::FwResult<bool> is_maximized() override { return false; }
  [[nodiscard]] platform::framework::FwResult<bool> is_focused() override { return true; }
  [[nodiscard]] platform::framework::FwResult<platform::framework::PhysicalSize> page_outer_size() override {
    return platform::framework::PhysicalSize{540, 338};
  }
  [[nodiscard]] platform::framework::FwResult<double> scale_factor() override { return 1.25; }
  [[nodiscard]] platform::framework::FwResult<std::string> title() override { return std::string("Brivon"); }

 private:
  std::function<void(const std::string&)> run_;
  platform::framework::bridge::PageListeners listeners_;
};

}  // namespace brivon::testing
