// The injected transport script run in a bare JavaScriptCore context (the engine of the web
// view), with a recording stand-in for the message handler: what a page's call posts, how the
// native side's answers and events arrive, and that nothing sent back runs as code.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/common/framework/bridge.hpp"
#include "tests/common/stub_app.hpp"
#include "tests/common/stub_page.hpp"

namespace fw = brivon::platform::framework;
namespace bridge = brivon::platform::framework::bridge;

namespace {

constexpr const char* PAGE_STAND_IN = R"js(
var window = globalThis;
var posted = [];
var listeners = {};
window.webkit = { messageHandlers: { brivon: { postMessage: function (text) { posted.push(text); } } } };
window.addEventListener = function (type, handler) { listeners[type] = handler; };
window.setTimeout = function () {};
window.console = { warn: function () {} };
)js";

class TransportScript : public ::testing::Test {
 protected:
  void SetUp() override { load(PAGE_STAND_IN); }
  void TearDown() override { g_object_unref(context_); }

  // A fresh page with `stand_in` in place of the engine's message channel, then the transport.
  void load(const char* stand_in) {
    // One engine for every test, kept to the end of the process: JavaScriptCore is built without
    // RTTI, and the sanitizer build's vptr check misreads the shared pointers its teardown frees.
    static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
    if (context_) g_object_unref(context_);
    context_ = jsc_context_new_with_virtual_machine(machine);
    run(stand_in);
    run(bridge::transport_script("main"));
  }

  // Runs a script and answers its value as text ("" for undefined).
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "") << " in " << script;
    if (exception) jsc_context_clear_exception(context_);
    std::string text;
    if (value && !jsc_value_is_undefined(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    }
    if (value) g_object_unref(value);
    return text;
  }

  rapidjson::Document last_posted() {
    rapidjson::Document message;
    std::string text = run("posted[posted.length - 1]");
    message.Parse(text.c_str());
    EXPECT_FALSE(message.HasParseError()) << text;
    return message;
  }

  void answer(std::uint64_t id, bool ok, const std::string& json) {
    run(bridge::response_script(id, ok, bridge::script_literal(json).value()));
  }

  JSCContext* context_ = nullptr;
};

TEST_F(TransportScript, ACallIsPostedAndSettledByItsAnswerOnly) {
  run("var outcome = []; var ipc = window.__BRIVON_IPC__;"
      "ipc.invoke('set_brightness', {monitorId: 'ddc:1', value: 7}).then(v => outcome.push('ok:' + JSON.stringify(v)),"
      " e => outcome.push('err:' + e));"
      "ipc.invoke('get_settings').then(v => outcome.push('ok2:' + JSON.stringify(v)), e => outcome.push('err2:' + "
      "e));");
  auto first = run("posted[0]");
  EXPECT_EQ(first, R"({"kind":"invoke","id":1,"cmd":"set_brightness","args":{"monitorId":"ddc:1","value":7}})");
  EXPECT_EQ(run("posted[1]"), R"({"kind":"invoke","id":2,"cmd":"get_settings","args":{}})");
  EXPECT_EQ(run("ipc.label"), "main");

  answer(99, true, "1");  // an id never used: ignored
  answer(2, false, "\"settings file is locked\"");
  answer(1, true, "null");
  answer(1, true, "\"late second answer\"");
  EXPECT_EQ(run("outcome.join(' | ')"), "err2:settings file is locked | ok:null");
}

class CommandHost final : public bridge::Host {
 public:
  brivon::testing::StubApp app;
  int commands = 0;
  [[nodiscard]] fw::App& host_app() override { return app; }
  void call_command(fw::CommandCall call) override {
    ++commands;
    call.responder.resolve("\"ran\"");
  }
  [[nodiscard]] fw::FwStatus emit_to_pages(std::string_view, std::string) override { return {}; }
  [[nodiscard]] std::string framework_version() const override { return "1"; }
  [[nodiscard]] fw::FwStatus autostart_enable() override { return {}; }
  [[nodiscard]] fw::FwStatus autostart_disable() override { return {}; }
  [[nodiscard]] fw::FwResult<bool> autostart_is_enabled() override { return false; }
  void open_url(const std::string&, const std::optional<std::string>&, OpenDone done) override { done({}); }
  void write_log(fw::LogLevel, std::string_view) override {}
};

TEST_F(TransportScript, ACallRefusedForItsSizeOrDepthSettlesWithTheReason) {
  CommandHost host;
  auto page = std::make_shared<brivon::testing::StubPage>([this](const std::string& script) { run(script); });
  run("var outcome = []; var ipc = window.__BRIVON_IPC__;"
      "function note(name) { return [v => outcome.push(name + ' ok:' + v), e => outcome.push(name + ' err:' + e)]; }"
      "var deep = {}; for (var i = 0, at = deep; i < 200; ++i) { at.a = {}; at = at.a; }"
      "ipc.invoke('get_settings', deep).then(...note('deep'));"
      "ipc.invoke('get_settings', { text: 'x'.repeat(1100000) }).then(...note('large'));"
      "ipc.invoke('get_settings', {}).then(...note('plain'));");
  const int posted = std::stoi(run("posted.length"));
  ASSERT_EQ(posted, 3);
  for (int i = 0; i < posted; ++i) bridge::handle_message(host, page, run("posted[" + std::to_string(i) + "]"));
  EXPECT_EQ(run("outcome.join(' | ')"),
            "deep err:message nested too deeply | large err:message too large | plain ok:ran");
  EXPECT_EQ(host.commands, 1);
}

TEST_F(TransportScript, AnswersAreDataEvenWhenTheyLookLikeCode) {
  run("var got; window.__BRIVON_IPC__.invoke('echo', {}).then(v => { got = v; });");
  const std::string tricky = R"({"text":"\"); window.escaped = 1; (\"\u2028\u2029</script>","n":[1,2]})";
  answer(1, true, tricky);
  EXPECT_EQ(run("typeof window.escaped"), "undefined");
  EXPECT_EQ(run("got.text"), "\"); window.escaped = 1; (\"\xE2\x80\xA8\xE2\x80\xA9</script>");
  EXPECT_EQ(run("got.n.join()"), "1,2");
}

TEST_F(TransportScript, ListenersGetEventsUntilTheyStopListening) {
  run("var seen = []; var stop;"
      "window.__BRIVON_IPC__.listen('brivon://shown', p => seen.push(JSON.stringify(p))).then(f => { stop = f; });");
  auto listen = last_posted();
  EXPECT_STREQ(listen["cmd"].GetString(), "event:listen");
  EXPECT_STREQ(listen["args"]["event"].GetString(), "brivon://shown");
  answer(listen["id"].GetUint64(), true, "5");

  run(bridge::event_script("brivon://shown", "null"));
  run(bridge::event_script("brivon://other", "1"));
  run(bridge::event_script("brivon://shown", bridge::script_literal(R"({"a":true})").value()));
  EXPECT_EQ(run("seen.join(' ')"), R"(null {"a":true})");

  run("stop();");
  auto unlisten = last_posted();
  EXPECT_STREQ(unlisten["cmd"].GetString(), "event:unlisten");
  EXPECT_EQ(unlisten["args"]["id"].GetUint64(), 5u);
  run(bridge::event_script("brivon://shown", "2"));
  EXPECT_EQ(run("seen.length"), "2");
}

TEST_F(TransportScript, ThePageCannotReplaceTheBridge) {
  run("var before = window.__BRIVON_IPC__; try { window.__BRIVON_IPC__ = {}; } catch (e) {}"
      "try { before.__receive = function () {}; } catch (e) {}");
  EXPECT_EQ(run("window.__BRIVON_IPC__ === before && Object.isFrozen(before)"), "true");
  // A second injection (the script is idempotent) keeps the first object.
  run(bridge::transport_script("flyout"));
  EXPECT_EQ(run("window.__BRIVON_IPC__.label"), "main");
}

TEST_F(TransportScript, PressesOnTheDragRegionMoveOrMaximizeTheWindow) {
  run("function press(button, detail, marked) {"
      "  var target = { hasAttribute: n => marked && n === 'data-brivon-drag-region' };"
      "  listeners.mousedown({ button: button, detail: detail, target: target, preventDefault: function () {} });"
      "}");
  struct Case {
    const char* press;
    const char* posted;  // the command posted, or "" for none
  };
  for (const Case& c :
       {Case{"press(0, 1, true)", "window:start_dragging"}, Case{"press(0, 2, true)", "window:toggle_maximize"},
        Case{"press(0, 1, false)", ""}, Case{"press(2, 1, true)", ""}}) {
    std::string before = run("posted.length");
    run(c.press);
    if (*c.posted == '\0') {
      EXPECT_EQ(run("posted.length"), before) << c.press;
    } else {
      EXPECT_STREQ(last_posted()["cmd"].GetString(), c.posted) << c.press;
    }
  }
}

// WebView2's page side: no script message handlers, a message port at window.chrome.webview.
constexpr const char* WEBVIEW2_STAND_IN = R"js(
var window = globalThis;
var posted = [];
window.chrome = { webview: { postMessage: function (text) { posted.push(text); } } };
window.addEventListener = function () {};
)js";

TEST_F(TransportScript, OnWindowsCallsArePostedThroughTheWebViewPort) {
  load(WEBVIEW2_STAND_IN);
  run("var got; window.__BRIVON_IPC__.invoke('get_settings').then(v => { got = v; });"
      // A page script replacing the port later does not see the calls.
      "window.chrome = { webview: { postMessage: function () { throw new Error('intercepted'); } } };"
      "window.__BRIVON_IPC__.invoke('list_monitors');");
  EXPECT_EQ(run("posted.join(' | ')"), R"({"kind":"invoke","id":1,"cmd":"get_settings","args":{}} | )"
                                        R"({"kind":"invoke","id":2,"cmd":"list_monitors","args":{}})");
  answer(1, true, R"({"theme":"dark"})");
  EXPECT_EQ(run("got.theme"), "dark");
}

TEST_F(TransportScript, AFrameGetsNoBridgeOfItsOwn) {
  load(R"js(
var window = globalThis;
window.top = {};
window.chrome = { webview: { postMessage: function () {} } };
)js");
  EXPECT_EQ(run("typeof window.__BRIVON_IPC__"), "undefined");
}

}  // namespace
