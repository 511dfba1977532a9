// fuzz dictionary: json.dict
// The page bridge: every text a page can post, as a message through the whole handling (with the
// program's own page permissions and a command handler that answers the arguments it got), and
// as a JSON literal. Every script that reaches a page is ASCII, and a literal written once is
// written the same way again.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/common/framework/bridge.hpp"
#include "src/config/permissions.hpp"
#include "tests/common/stub_app.hpp"
#include "tests/common/stub_page.hpp"

namespace {

namespace fw = brivon::platform::framework;
namespace bridge = fw::bridge;

using brivon::testing::StubApp;
using brivon::testing::StubPage;

class EchoHost final : public bridge::Host {
 public:
  StubApp app;
  std::vector<std::string> emitted;
  EchoHost() {
    app.context_value.config.product_name = "Brivon";
    app.context_value.config.version = "0.2.1";
    app.context_value.config.identifier = "com.kelpwork.brivon";
    app.context_value.permissions =
        std::make_shared<brivon::config::PermissionSet>(brivon::config::make_permission_set("support@kelpwork.com",
                                                                                            "kelpwork.com"));
  }
  [[nodiscard]] fw::App& host_app() override { return app; }
  // Answers every command with the arguments it received, as the program's handler answers
  // values it made from them.
  void call_command(fw::CommandCall call) override { call.responder.resolve(call.arguments_json); }
  [[nodiscard]] fw::FwStatus emit_to_pages(std::string_view, std::string payload) override {
    emitted.push_back(std::move(payload));
    return {};
  }
  [[nodiscard]] std::string framework_version() const override { return "1.0.0"; }
  [[nodiscard]] fw::FwStatus autostart_enable() override { return {}; }
  [[nodiscard]] fw::FwStatus autostart_disable() override { return {}; }
  [[nodiscard]] fw::FwResult<bool> autostart_is_enabled() override { return false; }
  void open_url(const std::string&, const std::optional<std::string>&, OpenDone done) override { done({}); }
  void write_log(fw::LogLevel, std::string_view) override {}
};

bool ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  const auto text = fuzz::text_of(data, size);

  static EchoHost host;  // the permission set is built once; nothing else of it outlives an input
  host.emitted.clear();
  auto page = std::make_shared<StubPage>();
  bridge::handle_message(host, page, text);
  fuzz::require(page->scripts.size() <= 1, "one answer at most");
  for (const auto& script : page->scripts) fuzz::require(ascii(script), "answers are ASCII");
  for (const auto& payload : host.emitted) fuzz::require(bridge::script_literal(payload).has_value(), "emitted payloads are JSON");

  auto literal = bridge::script_literal(text);
  if (literal) {
    fuzz::require(ascii(*literal), "a literal is ASCII");
    auto again = bridge::script_literal(*literal);
    fuzz::require(again.has_value() && *again == *literal, "a literal is written the same way twice");
  }
  const std::string quoted = bridge::quote(text);
  fuzz::require(ascii(quoted), "a quoted text is ASCII");
  auto quoted_literal = bridge::script_literal(quoted);
  fuzz::require(quoted_literal.has_value(), "a quoted text is a JSON string");
  return 0;
}
