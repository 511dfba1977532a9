// The page bridge against fake pages and a fake application: what a page's call reaches, what it
// is answered, what the permission check refuses, and which pages an event reaches.
#include "platform/common/framework/bridge.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <set>

#include "tests/common/stub_app.hpp"

namespace fw = brivon::platform::framework;
namespace bridge = brivon::platform::framework::bridge;

namespace {

class FakePermissions final : public fw::PermissionChecker {
 public:
  std::set<std::string, std::less<>> granted{
      "app:version", "app:name",          "app:identifier",  "event:listen",     "event:unlisten",   "event:emit",
      "window:hide", "window:is_visible", "opener:open_url", "autostart:enable", "window:outer_size"};
  [[nodiscard]] std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                                       bool local_origin) const override {
    if (local_origin && (window_label == "main" || window_label == "flyout") && granted.contains(operation)) return {};
    return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
  }
  [[nodiscard]] std::expected<void, std::string> check_open_url(std::string_view url,
                                                                std::optional<std::string_view> with) const override {
    if (url == "https://kelpwork.com/software/brivon" && !with) return {};
    std::string text = "Not allowed to open url " + std::string(url);
    if (with) text += " with " + std::string(*with);
    return std::unexpected(text);
  }
};

using brivon::testing::StubApp;

class FakePage final : public bridge::Page {
 public:
  FakePage(std::string label, bool local) : label_(std::move(label)), local_(local) {}
  std::vector<std::string> scripts;
  std::vector<std::string> calls;

  [[nodiscard]] std::string page_label() const override { return label_; }
  [[nodiscard]] bool local_origin() const override { return local_; }
  void run_script(std::string script) override { scripts.push_back(std::move(script)); }
  [[nodiscard]] bridge::PageListeners& listeners() override { return listeners_; }
  [[nodiscard]] fw::FwResult<bool> page_is_visible() override { return record("is_visible", true); }
  [[nodiscard]] fw::FwStatus page_hide() override { return status("hide"); }
  [[nodiscard]] fw::FwStatus page_minimize() override { return status("minimize"); }
  [[nodiscard]] fw::FwStatus start_dragging() override { return status("start_dragging"); }
  [[nodiscard]] fw::FwStatus toggle_maximize() override { return status("toggle_maximize"); }
  [[nodiscard]] fw::FwResult<bool> is_maximized() override { return record("is_maximized", false); }
  [[nodiscard]] fw::FwResult<bool> is_focused() override { return record("is_focused", false); }
  [[nodiscard]] fw::FwResult<fw::PhysicalSize> page_outer_size() override {
    calls.emplace_back("outer_size");
    return fw::PhysicalSize{540, 338};
  }
  [[nodiscard]] fw::FwResult<double> scale_factor() override { return 1.5; }
  [[nodiscard]] fw::FwResult<std::string> title() override { return std::string("T"); }

 private:
  fw::FwResult<bool> record(const char* name, bool value) {
    calls.emplace_back(name);
    return value;
  }
  fw::FwStatus status(const char* name) {
    calls.emplace_back(name);
    return {};
  }
  std::string label_;
  bool local_;
  bridge::PageListeners listeners_;
};

class FakeHost final : public bridge::Host {
 public:
  StubApp app;
  std::function<void(fw::CommandCall)> handler;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;

  FakeHost() {
    app.context_value.config.product_name = "Brivon";
    app.context_value.config.version = "0.2.1";
    app.context_value.config.identifier = "com.kelpwork.brivon";
    app.context_value.permissions = std::make_shared<FakePermissions>();
  }
  [[nodiscard]] fw::App& host_app() override { return app; }
  void call_command(fw::CommandCall call) override {
    if (handler) handler(std::move(call));
  }
  [[nodiscard]] fw::FwStatus emit_to_pages(std::string_view event, std::string payload) override {
    emitted.emplace_back(event, std::move(payload));
    return {};
  }
  [[nodiscard]] std::string framework_version() const override { return "1.2.3"; }
  [[nodiscard]] fw::FwStatus autostart_enable() override { return std::unexpected("autostart folder is read-only"); }
  [[nodiscard]] fw::FwStatus autostart_disable() override { return {}; }
  [[nodiscard]] fw::FwResult<bool> autostart_is_enabled() override { return true; }
  // Opens are held until the test runs them, as the hosts run them after the page's handler.
  void open_url(const std::string& url, const std::optional<std::string>& with, OpenDone done) override {
    pending_opens.push_back([this, url, with, done] {
      opened.emplace_back(url, with);
      done(open_outcome);
    });
  }
  void run_pending_opens() {
    auto opens = std::move(pending_opens);
    pending_opens.clear();
    for (auto& open : opens) open();
  }
  std::vector<std::function<void()>> pending_opens;
  fw::FwStatus open_outcome;
  std::vector<std::string> logged;
  void write_log(fw::LogLevel level, std::string_view text) override {
    logged.push_back((level == fw::LogLevel::Warn ? "WARN " : "OTHER ") + std::string(text));
  }
};

std::string invoke(std::uint64_t id, std::string_view cmd, std::string_view args = "{}") {
  return "{\"kind\":\"invoke\",\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) +
         "\",\"args\":" + std::string(args) + "}";
}

// The message inside a script the native side ran, read back as the page would read it.
rapidjson::Document received(const std::string& script) {
  const std::string head = "window.__BRIVON_IPC__.__receive(";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  rapidjson::Document message;
  std::string inner = script.substr(head.size(), script.size() - head.size() - 2);
  message.Parse(inner.c_str(), inner.size());
  EXPECT_FALSE(message.HasParseError()) << inner;
  return message;
}

struct Answer {
  bool ok;
  std::string value;  // compact JSON
};

Answer answer_of(const std::string& script) {
  auto message = received(script);
  EXPECT_STREQ(message["kind"].GetString(), "response");
  std::string value = bridge::script_literal(script.substr(script.find("\"value\":") + 8,
                                                           script.size() - script.find("\"value\":") - 8 - 3))
                          .value_or("?");
  return {message["ok"].GetBool(), value};
}

class BridgeTest : public ::testing::Test {
 protected:
  FakeHost host;
  std::shared_ptr<FakePage> main_page = std::make_shared<FakePage>("main", true);

  Answer call(std::string_view cmd, std::string_view args = "{}", std::shared_ptr<FakePage> page = nullptr) {
    if (!page) page = main_page;
    std::size_t before = page->scripts.size();
    bridge::handle_message(host, page, invoke(7, cmd, args));
    EXPECT_EQ(page->scripts.size(), before + 1) << "exactly one answer for " << cmd;
    if (page->scripts.size() != before + 1) return {false, "<no answer>"};
    auto message = received(page->scripts.back());
    EXPECT_EQ(message["id"].GetUint64(), 7u);
    return answer_of(page->scripts.back());
  }
};

TEST_F(BridgeTest, ProgramCommandsReachTheHandlerWithTheirCallerAndAnswerOnce) {
  std::vector<std::string> seen;
  host.handler = [&](fw::CommandCall call) {
    seen.push_back(call.name + " " + call.arguments_json + " " + call.window_label);
    if (call.name == "list_monitors") call.responder.resolve("[{\"id\":\"ddc:1\"}]");
    if (call.name == "set_brightness") call.responder.reject("\"monitor not found: ddc:1\"");
    if (call.name == "twice") {
      call.responder.resolve("1");
      call.responder.resolve("2");
    }
    // Any other call is dropped unanswered.
  };
  struct Case {
    std::string cmd;
    std::string args;
    bool ok;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{
           {"list_monitors", "{}", true, R"([{"id":"ddc:1"}])"},
           {"set_brightness", R"({"monitorId":"ddc:1","value":5})", false, R"("monitor not found: ddc:1")"},
           {"twice", "{}", true, "1"},
           {"get_brightness", R"({"monitorId":"x"})", false, R"("command was not answered")"},
       }) {
    Answer got = call(c.cmd, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.cmd;
    EXPECT_EQ(got.value, c.value) << c.cmd;
  }
  EXPECT_EQ(seen[1], R"(set_brightness {"monitorId":"ddc:1","value":5} main)");
}

TEST_F(BridgeTest, AnAnswerGivenLaterReachesThePageUnlessThePageIsGone) {
  std::vector<fw::Responder> kept;
  host.handler = [&](fw::CommandCall call) { kept.push_back(std::move(call.responder)); };
  bridge::handle_message(host, main_page, invoke(3, "get_settings"));
  auto flyout = std::make_shared<FakePage>("flyout", true);
  bridge::handle_message(host, flyout, invoke(4, "get_settings"));
  EXPECT_TRUE(main_page->scripts.empty());
  kept[0].resolve("{\"version\":1}");
  ASSERT_EQ(main_page->scripts.size(), 1u);
  EXPECT_EQ(received(main_page->scripts[0])["id"].GetUint64(), 3u);
  std::weak_ptr<FakePage> gone = flyout;
  flyout.reset();
  ASSERT_TRUE(gone.expired());
  kept[1].resolve("null");  // nowhere to go, and no crash
}

TEST_F(BridgeTest, AnswersThatAreNotJsonNeverReachThePageAsScript) {
  host.handler = [](fw::CommandCall call) { call.responder.resolve("1);window.__escaped=1;("); };
  Answer got = call("get_settings");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, R"("command get_settings answered a value that is not JSON")");
  EXPECT_EQ(main_page->scripts.back().find("__escaped"), std::string::npos);
}

TEST_F(BridgeTest, ValuesAreWrittenInPureAsciiAndReadBackUnchanged) {
  // U+2028 and U+2029 end a line in older script engines; a raw "</script>" or quote must stay text.
  const std::string tricky =
      "\"a\\\" </script><script>x()</script> \xE2\x80\xA8\xE2\x80\xA9 \xC3\xBC \xF0\x9F\x98\x80\"";
  host.handler = [&](fw::CommandCall call) { call.responder.resolve(tricky); };
  call("get_settings");
  const std::string& script = main_page->scripts.back();
  for (char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << script;
  auto message = received(script);
  EXPECT_EQ(std::string(message["value"].GetString()),
            "a\" </script><script>x()</script> \xE2\x80\xA8\xE2\x80\xA9 \xC3\xBC \xF0\x9F\x98\x80");
}

TEST_F(BridgeTest, QuoteEscapesControlsAndReplacesMalformedUtf8) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", R"("plain")"},
           {"tab\tnl\n\x01 \x7f", R"("tab\tnl\n\u0001 \u007f")"},
           {"\xC3\xBC", R"("\u00fc")"},
           {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
           {"bad \xFF end", R"("bad \ufffd end")"},
           {"cut \xE2\x80", R"("cut \ufffd\ufffd")"},
           {"overlong \xC0\xAF", R"("overlong \ufffd\ufffd")"},
           {"surrogate \xED\xA0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
       }) {
    EXPECT_EQ(bridge::quote(c.text), c.quoted) << c.text;
  }
}

TEST_F(BridgeTest, FrameworkOperationsAreCheckedAgainstThePagePermissions) {
  auto remote = std::make_shared<FakePage>("main", false);
  auto third = std::make_shared<FakePage>("settings", true);
  struct Case {
    std::string cmd;
    std::shared_ptr<FakePage> page;
    bool ok;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{
           {"app:version", main_page, true, R"("0.2.1")"},
           {"app:name", main_page, true, R"("Brivon")"},
           {"app:identifier", main_page, true, R"("com.kelpwork.brivon")"},
           {"window:is_visible", main_page, true, "true"},
           {"window:outer_size", main_page, true, R"({"width":540,"height":338})"},
           {"window:show", main_page, false, R"("Command window:show not allowed by ACL")"},
           {"window:set_focus", main_page, false, R"("Command window:set_focus not allowed by ACL")"},
           {"window:hide", third, false, R"("Command window:hide not allowed by ACL")"},
           {"window:hide", remote, false, R"("Command window:hide not allowed by ACL")"},
           {"autostart:enable", main_page, false, R"("autostart folder is read-only")"},
       }) {
    Answer got = call(c.cmd, "{}", c.page);
    EXPECT_EQ(got.ok, c.ok) << c.cmd << " from " << c.page->page_label();
    EXPECT_EQ(got.value, c.value) << c.cmd;
  }
  // Refused operations never ran.
  EXPECT_TRUE(third->calls.empty());
  EXPECT_TRUE(remote->calls.empty());
}

TEST_F(BridgeTest, ProgramCommandsAreOpenToEveryWindowButNotToOutsideDocuments) {
  int handled = 0;
  host.handler = [&](fw::CommandCall call) {
    ++handled;
    call.responder.resolve("null");
  };
  EXPECT_TRUE(call("list_monitors", "{}", std::make_shared<FakePage>("settings", true)).ok);
  Answer refused = call("list_monitors", "{}", std::make_shared<FakePage>("main", false));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, R"("Command list_monitors not allowed by ACL")");
  EXPECT_EQ(handled, 1);
}

TEST_F(BridgeTest, OpenerOpensOnlyWhatItsScopeAllowsAfterTheMessageWasHandled) {
  // Refusals are answered at once, and nothing is opened for them.
  Answer slash = call("opener:open_url", R"({"url":"https://kelpwork.com/software/brivon/"})");
  EXPECT_EQ(slash.value, R"("Not allowed to open url https://kelpwork.com/software/brivon/")");
  Answer with = call("opener:open_url", R"({"url":"https://kelpwork.com/software/brivon","with":"firefox"})");
  EXPECT_EQ(with.value, R"("Not allowed to open url https://kelpwork.com/software/brivon with firefox")");
  Answer missing = call("opener:open_url", "{}");
  EXPECT_EQ(missing.value, R"("missing required key url for command opener:open_url")");
  EXPECT_TRUE(host.pending_opens.empty());

  // An allowed URL is opened once the message's handler has returned; the page's answer says
  // how the opening went.
  const std::string product = invoke(8, "opener:open_url", R"({"url":"https://kelpwork.com/software/brivon"})");
  std::size_t before = main_page->scripts.size();
  bridge::handle_message(host, main_page, product);
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(main_page->scripts.size(), before);
  host.run_pending_opens();
  ASSERT_EQ(host.opened.size(), 1u);
  EXPECT_EQ(host.opened[0].first, "https://kelpwork.com/software/brivon");
  EXPECT_EQ(host.opened[0].second, std::nullopt);
  ASSERT_EQ(main_page->scripts.size(), before + 1);
  EXPECT_EQ(received(main_page->scripts.back())["id"].GetUint64(), 8u);
  Answer opened = answer_of(main_page->scripts.back());
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.value, "null");

  host.open_outcome = std::unexpected(std::string("could not open https://kelpwork.com/software/brivon: no handler"));
  bridge::handle_message(host, main_page, product);
  host.run_pending_opens();
  ASSERT_EQ(main_page->scripts.size(), before + 2);
  Answer failed = answer_of(main_page->scripts.back());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, R"("could not open https://kelpwork.com/software/brivon: no handler")");

  // A page that went before its link was opened gets no answer.
  auto gone = std::make_shared<FakePage>("main", true);
  bridge::handle_message(host, gone, product);
  std::weak_ptr<FakePage> watched = gone;
  gone.reset();
  host.run_pending_opens();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(host.opened.size(), 3u);
}

TEST_F(BridgeTest, EventsReachEveryListeningPageUntilItStopsListening) {
  auto flyout = std::make_shared<FakePage>("flyout", true);
  auto quiet = std::make_shared<FakePage>("main", true);
  Answer main_id = call("event:listen", R"({"event":"brivon://shown"})");
  Answer flyout_id = call("event:listen", R"({"event":"brivon://shown"})", flyout);
  call("event:listen", R"({"event":"brivon://other"})", quiet);
  ASSERT_TRUE(main_id.ok);
  EXPECT_EQ(main_id.value, "1");
  EXPECT_EQ(flyout_id.value, "1");  // ids count per page

  std::vector<std::shared_ptr<bridge::Page>> pages{main_page, flyout, quiet};
  std::size_t main_before = main_page->scripts.size();
  std::size_t quiet_before = quiet->scripts.size();
  ASSERT_TRUE(bridge::deliver_event(pages, "brivon://shown", "null"));
  ASSERT_EQ(main_page->scripts.size(), main_before + 1);
  auto event = received(main_page->scripts.back());
  EXPECT_STREQ(event["kind"].GetString(), "event");
  EXPECT_STREQ(event["event"].GetString(), "brivon://shown");
  EXPECT_TRUE(event["payload"].IsNull());
  EXPECT_EQ(received(flyout->scripts.back())["event"].GetString(), std::string("brivon://shown"));
  EXPECT_EQ(quiet->scripts.size(), quiet_before);

  EXPECT_TRUE(call("event:unlisten", R"({"event":"brivon://shown","id":1})").ok);
  main_before = main_page->scripts.size();
  ASSERT_TRUE(bridge::deliver_event(pages, "brivon://shown", "true"));
  EXPECT_EQ(main_page->scripts.size(), main_before);
  EXPECT_TRUE(received(flyout->scripts.back())["payload"].GetBool());

  EXPECT_FALSE(bridge::deliver_event(pages, "brivon://shown", "{not json"));
}

TEST_F(BridgeTest, PagesEmitToEveryPageThroughTheHost) {
  EXPECT_TRUE(call("event:emit", R"({"event":"x","payload":{"a":[1,2]}})").ok);
  EXPECT_TRUE(call("event:emit", R"({"event":"y"})").ok);
  EXPECT_FALSE(call("event:emit", R"({"event":""})").ok);
  ASSERT_EQ(host.emitted.size(), 2u);
  EXPECT_EQ(host.emitted[0], (std::pair<std::string, std::string>{"x", R"({"a":[1,2]})"}));
  EXPECT_EQ(host.emitted[1].second, "null");
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredWhenTheyCarryAnId) {
  struct Case {
    std::string message;
    std::optional<std::string> rejection;
  };
  for (const Case& c : std::vector<Case>{
           {"not json", std::nullopt},
           {"[1,2]", std::nullopt},
           {R"({"kind":"invoke","cmd":"get_settings"})", std::nullopt},
           {R"({"kind":"invoke","id":-1,"cmd":"get_settings"})", std::nullopt},
           {R"({"kind":"other","id":5,"cmd":"get_settings"})", R"("page message is not a call")"},
           {R"({"kind":"invoke","id":5})", R"("page call names no command")"},
           {R"({"kind":"invoke","id":5,"cmd":"get_settings","args":[1]})",
            R"("arguments of command get_settings are not an object")"},
       }) {
    auto page = std::make_shared<FakePage>("main", true);
    bridge::handle_message(host, page, c.message);
    if (!c.rejection) {
      EXPECT_TRUE(page->scripts.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(page->scripts.size(), 1u) << c.message;
    Answer got = answer_of(page->scripts[0]);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, *c.rejection) << c.message;
  }
}

TEST_F(BridgeTest, DeepNestingIsRefusedBeforeItIsParsedOrWritten) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The deepest text accepted is written back whole; one level more is refused.
  EXPECT_EQ(bridge::script_literal(nested(bridge::MAX_NESTING)).value_or("?"), nested(bridge::MAX_NESTING));
  EXPECT_FALSE(bridge::script_literal(nested(bridge::MAX_NESTING + 1)));
  // Brackets inside strings are text, not nesting.
  std::string in_string = "[\"" + std::string(1000, '[') + "\\\"{\"]";
  EXPECT_EQ(bridge::script_literal(in_string).value_or("?"), in_string);

  // A page's message that would overflow the stack of a recursive parser is refused unread
  // (MessagesBeyondTheLimits below); an answer or an event nested as deep does no harm either.
  const std::size_t deep = 150'000;
  host.handler = [&](fw::CommandCall call) { call.responder.resolve(nested(deep)); };
  Answer got = call("get_settings");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, R"("command get_settings answered a value that is not JSON")");
  EXPECT_FALSE(bridge::deliver_event({main_page}, "x", nested(deep)));
}

TEST_F(BridgeTest, MessagesBeyondTheLimitsAreAnsweredWhenTheirIdLeads) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string large(bridge::MAX_MESSAGE_BYTES, ' ');
  const std::string nul("\0", 1);
  // As arguments of a call: one level for the message, one for the arguments, and one too many.
  const std::string too_deep = "{\"a\":" + nested(bridge::MAX_NESTING - 1) + "}";
  struct Case {
    std::string name;
    std::string message;
    std::optional<std::uint64_t> id;  // the id answered; none: dropped
    std::string text;                 // the answer, or the reason the log gives for the drop
  };
  for (const Case& c : std::vector<Case>{
           {"one level too deep", invoke(3, "get_settings", too_deep), 3, "message nested too deeply"},
           {"deep enough to overflow a recursive parser",
            invoke(3, "get_settings", "{\"a\":" + nested(150'000) + "}"), 3, "message nested too deeply"},
           {"too large", invoke(4, "get_settings") + large, 4, "message too large"},
           {"too large and cut", invoke(4, "get_settings", "{\"a\":\"" + large), 4, "message too large"},
           {"NUL after the call", invoke(5, "app:name") + nul + "{", 5, "message holds a NUL byte"},
           {"NUL in an argument", invoke(5, "app:name", "{\"a\":\"x" + nul + "\"}"), 5, "message holds a NUL byte"},
           {"id first, with spaces", " {\n \"id\" : 6 , \"kind\":\"invoke\",\"cmd\":\"x\"}" + large, 6,
            "message too large"},
           {"largest id", R"({"kind":"invoke","id":18446744073709551615,"cmd":"x","args":)" + too_deep + "}",
            18446744073709551615u, "message nested too deeply"},
           {"id after the arguments", R"({"kind":"invoke","cmd":"x","args":)" + too_deep + R"(,"id":7})", {},
            "message nested too deeply"},
           {"NUL before the id", "{\"kind\":\"inv" + nul + "oke\",\"id\":8,\"cmd\":\"x\"}", {},
            "message holds a NUL byte"},
           {"id with a fraction", R"({"kind":"invoke","id":8.5,"cmd":"x"})" + large, {}, "message too large"},
           {"id with a leading zero", R"({"kind":"invoke","id":08,"cmd":"x"})" + large, {}, "message too large"},
           {"id too large", R"({"kind":"invoke","id":18446744073709551616,"cmd":"x"})" + large, {},
            "message too large"},
           {"negative id", R"({"kind":"invoke","id":-8,"cmd":"x"})" + large, {}, "message too large"},
           {"no object", "[" + std::to_string(9) + "]" + large, {}, "message too large"},
           {"not JSON", "{\"kind\":invoke}", {}, "page message is not JSON"},
       }) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    host.handler = [&](fw::CommandCall) { ran = true; };
    host.logged.clear();
    auto page = std::make_shared<FakePage>("flyout", true);
    bridge::handle_message(host, page, c.message);
    EXPECT_FALSE(ran);
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_NE(host.logged[0].find(c.text), std::string::npos) << host.logged[0];
    if (!c.id) {
      EXPECT_TRUE(page->scripts.empty());
      EXPECT_EQ(host.logged[0].rfind("WARN dropped a message without a readable call id from the page of window "
                                     "flyout: ",
                                     0),
                0u)
          << host.logged[0];
      continue;
    }
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_EQ(received(page->scripts[0])["id"].GetUint64(), *c.id);
    Answer got = answer_of(page->scripts[0]);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.value, bridge::quote(c.text));
    EXPECT_EQ(host.logged[0].rfind(fmt::format("WARN refused call {} from the page of window flyout: {} (", *c.id,
                                               c.text),
                                   0),
              0u)
        << host.logged[0];
  }
  // The largest message and the deepest nesting allowed are read as usual.
  host.handler = [](fw::CommandCall call) { call.responder.resolve("1"); };
  std::string largest = invoke(3, "get_settings");
  largest += std::string(bridge::MAX_MESSAGE_BYTES - largest.size(), ' ');
  EXPECT_TRUE(call("get_settings", "{\"a\":" + nested(bridge::MAX_NESTING - 2) + "}").ok);
  bridge::handle_message(host, main_page, largest);
  EXPECT_TRUE(answer_of(main_page->scripts.back()).ok);
}

TEST_F(BridgeTest, OnlyThePagesFirstRefusalOfEachKindIsLogged) {
  const std::string large(bridge::MAX_MESSAGE_BYTES, ' ');
  auto flyout = std::make_shared<FakePage>("flyout", true);
  for (int round = 0; round < 3; ++round) {
    bridge::handle_message(host, main_page, invoke(1, "x") + large);
    bridge::handle_message(host, main_page, "not json");
    bridge::handle_message(host, main_page, R"({"kind":"invoke","cmd":"x"})" + large);
  }
  bridge::handle_message(host, flyout, std::string("{\"id\":2}\0", 9));
  ASSERT_EQ(host.logged.size(), 3u);
  EXPECT_THAT(host.logged[0], ::testing::StartsWith("WARN refused call 1 from the page of window main: message too large"));
  EXPECT_THAT(host.logged[1], ::testing::StartsWith("WARN dropped a message without a readable call id from the page "
                                                    "of window main: page message is not JSON"));
  EXPECT_THAT(host.logged[2], ::testing::StartsWith("WARN refused call 2 from the page of window flyout: message "
                                                    "holds a NUL byte"));
  // Every refusal with an id was answered, logged or not.
  EXPECT_EQ(main_page->scripts.size(), 3u);
  EXPECT_EQ(flyout->scripts.size(), 1u);
}

TEST_F(BridgeTest, LoneSurrogatesBecomeReplacementCharactersAndNeverCutTheText) {
  struct Case {
    std::string json;
    std::string literal;
  };
  for (const Case& c : std::vector<Case>{
           {R"("\udc00")", R"("\uFFFD")"},
           {R"("a\ud800b")", R"("a\uFFFDb")"},
           {R"("\ud800")", R"("\uFFFD")"},
           {R"("\ud800\ud800\udfff")", R"("\uFFFD\uD800\uDFFF")"},
           {R"("\uDBFF\uDC00\uDC00")", R"("\uDBFF\uDC00\uFFFD")"},
           {R"(["\udc00",{"\udc00":1}])", R"(["\uFFFD",{"\uFFFD":1}])"},
           {R"("\\udc00")", R"("\\udc00")"},  // an escaped backslash, then plain text
           {R"("\u0000x")", R"("\u0000x")"},
       }) {
    EXPECT_EQ(bridge::script_literal(c.json).value_or("<refused>"), c.literal) << c.json;
  }

  host.handler = [](fw::CommandCall call) { call.responder.resolve(R"({"name":"\udc00 panel"})"); };
  call("get_settings");
  auto message = received(main_page->scripts.back());
  EXPECT_TRUE(message["ok"].GetBool());
  EXPECT_EQ(std::string(message["value"]["name"].GetString()), "\xEF\xBF\xBD panel");
}

TEST_F(BridgeTest, NumbersAreWrittenBackWithTheirFullValue) {
  // Each number keeps its own text, so it means to the page exactly what it meant to the sender.
  for (const char* number : {"2.2250738585072011e-308", "2.2250738585072014e-308", "5e-324", "0.1", "-0",
                             "1.7976931348623157e308", "9007199254740993.0", "-0.30000000000000004", "1E+2",
                             "18446744073709551615", "-9223372036854775808", "184467440737095516155"}) {
    EXPECT_EQ(bridge::script_literal(number).value_or("<refused>"), number);
    std::string in_array = std::string("[") + number + ",{\"n\":" + number + "}]";
    EXPECT_EQ(bridge::script_literal(in_array).value_or("<refused>"), in_array);
  }
  host.handler = [](fw::CommandCall call) { call.responder.resolve(call.arguments_json); };
  call("get_settings", R"({"v":2.2250738585072011e-308})");
  EXPECT_NE(main_page->scripts.back().find(R"({"v":2.2250738585072011e-308})"), std::string::npos)
      << main_page->scripts.back();
  EXPECT_TRUE(call("event:emit", R"({"event":"x","payload":[0.1,184467440737095516155]})").ok);
  EXPECT_EQ(host.emitted.back().second, "[0.1,184467440737095516155]");
}

TEST_F(BridgeTest, ANulByteEndsNothingEarly) {
  EXPECT_FALSE(bridge::script_literal(std::string("[1]\0garbage", 11)));
  EXPECT_FALSE(bridge::script_literal(std::string("\"a\0b\"", 5)));
}

TEST_F(BridgeTest, TheMessageKindIsComparedAsAWholeText) {
  for (const char* message : {R"({"kind":"invoke\u0000x","id":4,"cmd":"app:name"})",
                              R"({"kind":"invoke\u0000","id":4,"cmd":"app:name"})"}) {
    auto page = std::make_shared<FakePage>("main", true);
    bridge::handle_message(host, page, message);
    ASSERT_EQ(page->scripts.size(), 1u) << message;
    EXPECT_EQ(answer_of(page->scripts[0]).value, R"("page message is not a call")") << message;
  }
}

TEST(TransportScript, CarriesTheLabelAsDataAndTheContractNames) {
  std::string script = bridge::transport_script("ma\"in</script>");
  EXPECT_NE(script.find(bridge::quote("ma\"in</script>")), std::string::npos);
  for (const char* name : {"__BRIVON_IPC__", "messageHandlers", "data-brivon-drag-region", "window:start_dragging",
                           "window:toggle_maximize", "event:listen", "event:unlisten"}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
}

TEST(ContentType, FollowsTheFileKind) {
  EXPECT_EQ(bridge::content_type_for("/index.html"), "text/html");
  EXPECT_EQ(bridge::content_type_for("/assets/main-Bbshk53x.js"), "text/javascript");
  EXPECT_EQ(bridge::content_type_for("/assets/status-B4ITeyzr.css"), "text/css");
  EXPECT_EQ(bridge::content_type_for("/assets/app_icon-DddPE6P0.png"), "image/png");
  EXPECT_EQ(bridge::content_type_for("/assets.d/noextension"), "application/octet-stream");
}

}  // namespace
