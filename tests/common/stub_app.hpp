#pragma once
// An application with nothing behind it, for tests of the page bridge that need an App to hand to
// a command call but no windows, menus, tray or state.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::testing {

class StubApp final : public platform::framework::App {
 public:
  platform::framework::ApplicationContext context_value;
  [[nodiscard]] const platform::framework::ApplicationContext& context() const override { return context_value; }
  [[nodiscard]] platform::framework::FwResult<std::filesystem::path> app_data_dir() const override {
    return std::unexpected("no data folder here");
  }
  [[nodiscard]] std::shared_ptr<App> handle() override { return nullptr; }
  [[nodiscard]] std::shared_ptr<platform::framework::Window> get_window(std::string_view) override { return nullptr; }
  [[nodiscard]] platform::framework::FwResult<std::shared_ptr<platform::framework::Window>> build_window(
      const platform::framework::WindowSettings&) override {
    return std::unexpected("no windows here");
  }
  [[nodiscard]] platform::framework::FwStatus emit(std::string_view, std::string) override { return {}; }
  void exit(int) override {}
  [[nodiscard]] platform::framework::FwResult<platform::framework::MenuItem> menu_item(
      std::string, std::string, bool, std::optional<std::string>) override {
    return std::unexpected("no menus here");
  }
  [[nodiscard]] platform::framework::FwResult<platform::framework::Menu> menu(
      std::vector<platform::framework::MenuItem>) override {
    return std::unexpected("no menus here");
  }
  [[nodiscard]] platform::framework::FwStatus build_tray_icon(platform::framework::TrayIconSettings) override {
    return {};
  }
  [[nodiscard]] std::optional<platform::framework::PhysicalPosition> cursor_position() override { return std::nullopt; }
  [[nodiscard]] std::optional<platform::framework::ScreenRect> work_area_near(
      platform::framework::PhysicalPosition) override {
    return std::nullopt;
  }

 protected:
  bool manage_erased(std::type_index, std::shared_ptr<void>) override { return false; }
  [[nodiscard]] std::shared_ptr<void> state_erased(std::type_index) const override { return nullptr; }
};

}  // namespace brivon::testing
