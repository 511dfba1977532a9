#include "tests/common/fake_framework.hpp"

#include <fmt/format.h>

namespace brivon::testing {

namespace {
std::unexpected<std::string> failure(std::string error) { return std::unexpected(std::move(error)); }
}  // namespace

// --- FakeWindow ------------------------------------------------------------------------------

fw::FwStatus FakeWindow::operation(std::string_view op, std::string_view arguments) {
  if (auto error = app_.record(fmt::format("{}.{}", label_, op), {}, arguments)) return failure(*error);
  return {};
}

fw::FwResult<bool> FakeWindow::is_visible() {
  if (auto status = operation("is_visible"); !status) return failure(status.error());
  return visible;
}

fw::FwResult<fw::PhysicalSize> FakeWindow::outer_size() {
  if (auto status = operation("outer_size"); !status) return failure(status.error());
  return size;
}

fw::FwStatus FakeWindow::set_position(fw::PhysicalPosition p) {
  auto status = operation("set_position", fmt::format("{} {}", p.x, p.y));
  if (status) {
    position = p;
    if (on_moved) on_moved(*this);
  }
  return status;
}

fw::FwStatus FakeWindow::show() {
  auto status = operation("show");
  if (status) visible = true;
  return status;
}

fw::FwStatus FakeWindow::hide() {
  auto status = operation("hide");
  if (status) {
    visible = false;
    focused = false;
  }
  return status;
}

fw::FwStatus FakeWindow::unminimize() {
  auto status = operation("unminimize");
  if (status) minimized = false;
  return status;
}

fw::FwStatus FakeWindow::set_focus() {
  auto status = operation("set_focus");
  if (status) focused = true;
  return status;
}

// --- FakeApp: scripting and observations -------------------------------------------------------

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label, bool visible) {
  auto window = std::make_shared<FakeWindow>(*this, label);
  window->visible = visible;
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = window;
  return window;
}

void FakeApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::fail(std::string key, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[std::move(key)] = std::move(error);
}

void FakeApp::clear_failure(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

void FakeApp::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<std::string> FakeApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeApp::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> FakeApp::managed_order() const {
  std::lock_guard lock(mutex_);
  return managed_order_;
}

std::optional<std::string> FakeApp::record(std::string_view op, std::string_view detail,
                                           std::string_view arguments) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(arguments.empty() ? std::string(op) : fmt::format("{} {}", op, arguments));
  if (!detail.empty()) {
    if (auto it = failures_.find(fmt::format("{}:{}", op, detail)); it != failures_.end()) return it->second;
  }
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return std::nullopt;
}

// --- FakeApp: fw::App ----------------------------------------------------------------------------

fw::FwResult<std::filesystem::path> FakeApp::app_data_dir() const {
  if (auto error = record("app_data_dir", {}, {})) return failure(*error);
  return app_data_path;
}

std::shared_ptr<fw::App> FakeApp::handle() {
  if (auto self = weak_from_this().lock()) return self;
  // Not owned by a shared_ptr (a test's local object): hand out a non-owning handle.
  return std::shared_ptr<fw::App>(std::shared_ptr<void>{}, this);
}

std::shared_ptr<fw::Window> FakeApp::get_window(std::string_view label) { return window(label); }

fw::FwResult<std::shared_ptr<fw::Window>> FakeApp::build_window(const fw::WindowSettings& settings) {
  if (auto error = record("build_window", settings.label, settings.label)) return failure(*error);
  auto window = add_window(settings.label, settings.visible);
  window->settings = settings;
  window->size = {static_cast<std::uint32_t>(settings.size.width), static_cast<std::uint32_t>(settings.size.height)};
  return std::static_pointer_cast<fw::Window>(window);
}

fw::FwStatus FakeApp::emit(std::string_view event, std::string payload_json) {
  if (auto error = record("emit", event, fmt::format("{} {}", event, payload_json))) return failure(*error);
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
  return {};
}

void FakeApp::exit(int code) {
  (void)record("exit", {}, fmt::format("{}", code));
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

fw::FwResult<fw::MenuItem> FakeApp::menu_item(std::string id, std::string text, bool enabled,
                                              std::optional<std::string> accelerator) {
  if (auto error = record("menu_item", id, fmt::format("{} {}", id, text))) return failure(*error);
  return fw::MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

fw::FwResult<fw::Menu> FakeApp::menu(std::vector<fw::MenuItem> items) {
  std::string ids;
  for (const auto& item : items) ids += (ids.empty() ? "" : ",") + item.id;
  if (auto error = record("menu", {}, ids)) return failure(*error);
  return fw::Menu{std::move(items)};
}

fw::FwStatus FakeApp::build_tray_icon(fw::TrayIconSettings settings) {
  if (auto error = record("build_tray_icon", {}, {})) return failure(*error);
  tray_icon_ = std::move(settings);
  return {};
}

std::optional<fw::PhysicalPosition> FakeApp::cursor_position() {
  (void)record("cursor_position", {}, {});
  return cursor;
}

std::optional<fw::ScreenRect> FakeApp::work_area_near(fw::PhysicalPosition point) {
  (void)record("work_area_near", {}, fmt::format("{} {}", point.x, point.y));
  return work_area;
}

bool FakeApp::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  managed_order_.emplace_back(type.name());
  return states_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> FakeApp::state_erased(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// --- command calls ---------------------------------------------------------------------------------

PreparedCall make_command_call(fw::App& app, std::string name, std::string arguments_json, std::string window_label) {
  auto reply = std::make_shared<CommandReply>();
  fw::Responder responder([reply](bool ok, std::string json) {
    ++reply->answers;
    reply->ok = ok;
    reply->json = std::move(json);
  });
  return PreparedCall{fw::CommandCall{std::move(name), std::move(arguments_json), std::move(window_label), app,
                                      std::move(responder)},
                      reply};
}

}  // namespace brivon::testing
