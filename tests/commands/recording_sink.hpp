#pragma once
// A TelemetrySink that writes down what reaches the crash-report service, in order:
//   "start <name> <operation>", "finish <operation> <status>" (from the span),
//   "failure <message> | <operation> | <backend or ->", "app start".
// Used by the command and start-up tests.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/telemetry.hpp"

namespace brivon::testing {

class RecordingSink final : public telemetry::TelemetrySink {
 public:
  void capture_failure(telemetry::FailureReport report) override {
    add(fmt::format("failure {} | {} | {}", report.message, report.operation, report.backend.value_or("-")));
  }
  void record_app_start() override { add("app start"); }
  std::unique_ptr<telemetry::OperationSpan> start_operation(std::string_view name,
                                                            std::string_view operation) override {
    add(fmt::format("start {} {}", name, operation));
    return std::make_unique<Span>(*this, std::string(operation));
  }

  [[nodiscard]] std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  class Span final : public telemetry::OperationSpan {
   public:
    Span(RecordingSink& sink, std::string operation) : sink_(sink), operation_(std::move(operation)) {}
    void finish(std::string_view status) override { sink_.add(fmt::format("finish {} {}", operation_, status)); }

   private:
    RecordingSink& sink_;
    std::string operation_;
  };

  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A Telemetry whose reports go to `sink`: a usable DSN, the switch as given, no client.
inline telemetry::Telemetry recording_telemetry(std::shared_ptr<RecordingSink> sink, bool enabled = true,
                                                bool with_dsn = true) {
  telemetry::Telemetry t;
  t.release = "brivon@0.2.1";
  if (with_dsn) t.dsn = "https://public@reports.example.invalid/7";
  t.enabled->store(enabled);
  t.sink = std::move(sink);
  return t;
}

}  // namespace brivon::testing
