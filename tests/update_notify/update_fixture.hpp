#pragma once
// What the update check and notification tests share: a fake framework with the managed state
// the set-up hook provides (AppState over a settings file in a temporary folder, Telemetry
// whose reports are recorded, an empty UpdateState), and a scriptable toast.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "platform/toast.hpp"
#include "src/app_state.hpp"
#include "src/settings.hpp"
#include "src/telemetry.hpp"
#include "src/update_notify.hpp"
#include "tests/common/fake_framework.hpp"
#include "tests/common/fake_monitor_service.hpp"
#include "tests/common/test_support.hpp"

namespace brivon::testing {

class ReportRecorder final : public telemetry::TelemetrySink {
 public:
  void capture_failure(telemetry::FailureReport report) override {
    const std::lock_guard lock(mutex_);
    reports_.push_back(fmt::format("{} | {} | {}", report.message, report.operation, report.backend.value_or("-")));
  }
  void record_app_start() override {}
  std::unique_ptr<telemetry::OperationSpan> start_operation(std::string_view, std::string_view) override {
    return nullptr;
  }
  [[nodiscard]] std::vector<std::string> reports() const {
    const std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

class FakeToast final : public platform::Toast {
 public:
  std::expected<void, platform::ToastFailure> show(const platform::ToastContent& content) override {
    const std::lock_guard lock(mutex_);
    shown_.push_back(content);
    threads_.push_back(platform::thread::current_name());
    if (failure) return std::unexpected(*failure);
    return {};
  }
  [[nodiscard]] std::vector<platform::ToastContent> shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
  }
  [[nodiscard]] std::vector<std::string> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  std::optional<platform::ToastFailure> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::ToastContent> shown_;
  std::vector<std::string> threads_;
};

inline constexpr std::string_view UPDATE_CHECK_FAILED_REPORT = "Update check failed unexpectedly | update.check | -";
inline constexpr std::string_view UPDATE_CHECK_INVALID_REPORT =
    "Update check returned an invalid response | update.check | -";

struct UpdateFixture {
  explicit UpdateFixture(settings::Settings initial = {}, std::filesystem::path settings_path = {}) {
    if (settings_path.empty()) settings_path = dir.path() / "settings.json";
    state = std::make_shared<app_state::AppState>(settings_path, std::make_unique<FakeMonitorService>(),
                                                  settings::LoadedSettings{std::move(initial)});
    auto reporting = std::make_shared<telemetry::Telemetry>();
    reporting->release = "brivon@0.2.1";
    reporting->dsn = "https://public@reports.example.invalid/7";
    reporting->enabled->store(true);
    reporting->sink = recorder;
    app->manage(state);
    app->manage(reporting);
    app->manage(updates);
  }

  // A settings path that cannot be written: its folder would have to be made inside a file.
  static std::filesystem::path unwritable_settings_path(const TempDir& dir) {
    const auto blocker = dir.path() / "not-a-folder";
    std::FILE* file = std::fopen(blocker.string().c_str(), "w");
    if (file != nullptr) std::fclose(file);
    return blocker / "settings.json";
  }

  [[nodiscard]] std::optional<std::string> saved_toast_version() const {
    return settings::Settings::load(state->settings_path()).settings.last_update_toast_version;
  }

  TempDir dir;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<ReportRecorder> recorder = std::make_shared<ReportRecorder>();
  std::shared_ptr<app_state::AppState> state;
  std::shared_ptr<update_check::UpdateState> updates = std::make_shared<update_check::UpdateState>();
  FakeToast toast;
};

}  // namespace brivon::testing
