// The WebView2 adapter on the fake engine: how a window's page is made and set up, what it
// serves, how messages and navigations are handled, and how it survives a failed process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/framework/bridge.hpp"
#include "platform/win32/framework/webview2/engine.hpp"
#include "tests/webview2/win32/fake_engine.hpp"

namespace brivon::testing::webview2 {
namespace {

namespace fw = brivon::platform::framework;
namespace win = brivon::platform::framework::win32;
namespace bridge = brivon::platform::framework::bridge;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Assets final : public fw::AssetProvider {
 public:
  std::optional<fw::Asset> get(std::string_view key) const override {
    if (key == "/index.html") return fw::Asset{bytes("<!doctype html><p>main</p>"), "text/html"};
    if (key == "/flyout.html") return fw::Asset{bytes("<p>flyout</p>"), "text/html"};
    // No type of its own: the bridge's table gives it.
    if (key == "/assets/main-1.js") return fw::Asset{bytes("export {};"), ""};
    return std::nullopt;
  }
  std::vector<std::string> list() const override { return {"/index.html", "/flyout.html", "/assets/main-1.js"}; }

 private:
  static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

struct Client final : win::WebViewClient {
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> links;
  int documents = 0;
  std::function<void(std::string_view, std::string)> on_message;
  void web_message(std::string_view source, std::string text) override {
    messages.emplace_back(std::string(source), text);
    if (on_message) on_message(source, std::move(text));
  }
  void document_started() override { ++documents; }
  void open_link(const std::string& url) override { links.push_back(url); }
};

// A window with its page: a native parent, the client and the adapter's view.
struct Window {
  HWND parent = nullptr;
  Client client;
  std::unique_ptr<win::WebView> view;
  ~Window() {
    view.reset();
    if (parent) DestroyWindow(parent);
  }
};

class WebView2Adapter : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_source = fake.source();
    auto first = wv2::wait_for_environment(environment_source, 5000);
    ASSERT_TRUE(first.has_value());
    engine = std::make_shared<wv2::Engine>(*first, environment_source, std::make_shared<Assets>(),
                                           [this](fw::LogLevel, std::string_view text) { log.emplace_back(text); });
    factory = wv2::make_factory(engine);
  }

  std::unique_ptr<Window> open(const std::string& label, const std::string& page, bool pump = true) {
    auto window = std::make_unique<Window>();
    window->parent =
        CreateWindowExW(0, L"STATIC", L"page", WS_POPUP, 0, 0, 500, 550, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window->parent, nullptr);
    win::WebViewOptions options{.label = label, .page = page, .transport_script = bridge::transport_script(label)};
    auto made = factory->create(window->parent, options, window->client);
    EXPECT_TRUE(made.has_value());
    if (made) window->view = std::move(*made);
    if (pump) pump_messages();
    return window;
  }

  FakeController& controller(std::size_t index) { return *fake.log->controllers.at(index); }
  FakeWebView& view(std::size_t index) { return *controller(index).view; }

  FakeEngine fake;
  wv2::EnvironmentSource environment_source;
  std::shared_ptr<wv2::Engine> engine;
  std::shared_ptr<win::WebViewFactory> factory;
  std::vector<std::string> log;
};

TEST_F(WebView2Adapter, AWindowGetsOneHiddenControllerSetUpBeforeItsPageLoads) {
  auto window = std::make_unique<Window>();
  window->parent = CreateWindowExW(0, L"STATIC", L"page", WS_POPUP, 0, 0, 500, 550, nullptr, nullptr, nullptr, nullptr);
  win::WebViewOptions options{.label = "main", .page = "index.html", .transport_script = "/* transport */"};
  auto made = factory->create(window->parent, options, window->client);
  ASSERT_TRUE(made.has_value());
  // Calls made before the controller exists are kept for it.
  (*made)->set_bounds(RECT{0, 0, 480, 530});
  (*made)->focus();
  pump_messages();

  ASSERT_EQ(fake.log->controllers.size(), 1u);
  FakeController& made_controller = controller(0);
  EXPECT_EQ(made_controller.parent, window->parent);
  EXPECT_FALSE(made_controller.visible);
  ASSERT_TRUE(made_controller.bounds);
  EXPECT_EQ(made_controller.bounds->right, 480);
  EXPECT_EQ(made_controller.bounds->bottom, 530);
  EXPECT_EQ(made_controller.focus_moves, 1);
  ASSERT_TRUE(made_controller.background);
  EXPECT_EQ(made_controller.background->A, 255);

  const FakeSettingsState& settings = view(0).settings;
  EXPECT_TRUE(settings.script);
  EXPECT_TRUE(settings.web_message);
  EXPECT_FALSE(settings.zoom_control);
  EXPECT_FALSE(settings.status_bar);
  EXPECT_FALSE(settings.accelerator_keys);
  EXPECT_TRUE(settings.general_autofill);
  EXPECT_FALSE(settings.dev_tools);  // a release build's tests

  ASSERT_EQ(view(0).filters.size(), 1u);
  EXPECT_EQ(view(0).filters[0].first, L"http://brivon.localhost/*");
  EXPECT_EQ(view(0).filters[0].second, wv2::WEB_RESOURCE_CONTEXT_ALL);
  EXPECT_THAT(view(0).document_scripts, ElementsAre(L"/* transport */"));
  EXPECT_THAT(view(0).navigations, ElementsAre(L"http://brivon.localhost/index.html"));
  EXPECT_EQ(view(0).source, L"http://brivon.localhost/index.html");
  EXPECT_TRUE((*made)->local_origin());
  EXPECT_EQ(window->client.documents, 1);

  (*made)->set_visible(true);
  (*made)->parent_moved();
  EXPECT_TRUE(made_controller.visible);
  EXPECT_EQ(made_controller.position_notes, 1);
  made->reset();
  EXPECT_TRUE(made_controller.closed);
}

TEST_F(WebView2Adapter, PagesAreServedFromTheAssetsAndNothingElse) {
  auto window = open("main", "index.html");
  struct Case {
    const wchar_t* uri;
    int status;  // 0: left alone
    const wchar_t* headers;
    const char* body;
  };
  for (const Case& c : {
           Case{L"http://brivon.localhost/index.html", 200, L"Content-Type: text/html", "<!doctype html><p>main</p>"},
           Case{L"http://brivon.localhost/assets/main-1.js?v=2#top", 200, L"Content-Type: text/javascript",
                "export {};"},
           Case{L"http://brivon.localhost/Index.html", 404, L"Content-Type: text/plain", ""},
           Case{L"http://brivon.localhost/missing.css", 404, L"Content-Type: text/plain", ""},
           Case{L"http://brivon.localhost.example.com/index.html", 0, L"", ""},
           Case{L"https://brivon.localhost/index.html", 0, L"", ""},
           Case{L"https://sentry.example.com/api/1/envelope/", 0, L"", ""},
       }) {
    auto served = view(0).request(c.uri);
    if (c.status == 0) {
      EXPECT_FALSE(served) << "left alone: " << std::string(c.uri, c.uri + wcslen(c.uri));
      continue;
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, c.status);
    EXPECT_EQ(served->headers, c.headers);
    EXPECT_EQ(served->body, c.body);
  }
}

TEST_F(WebView2Adapter, OnlyMessagesOfTheLocalPagesReachTheWindow) {
  auto window = open("main", "index.html");
  view(0).post(L"http://brivon.localhost/index.html", LR"({"kind":"invoke","id":1,"cmd":"get_settings"})");
  view(0).post(L"https://evil.example/index.html", LR"({"kind":"invoke","id":2,"cmd":"set_brightness"})");
  view(0).post(L"http://brivon.localhost.evil.example/", LR"({"kind":"invoke","id":3,"cmd":"set_brightness"})");
  view(0).post(L"http://brivon.localhost/index.html", L"{}", /*as_string=*/false);
  EXPECT_THAT(window->client.messages,
              ElementsAre(std::pair<std::string, std::string>{"http://brivon.localhost/index.html",
                                                              R"({"kind":"invoke","id":1,"cmd":"get_settings"})"}));
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("refused a page message from https://evil.example/index.html")));
}

TEST_F(WebView2Adapter, NavigationsAwayNewWindowsAndPermissionsStayOutOfThePage) {
  auto window = open("main", "index.html");
  EXPECT_TRUE(view(0).navigate_page(L"https://kelpwork.example/software/brivon"));
  EXPECT_TRUE(view(0).navigate_page(L"http://brivon.localhost.example.com/index.html"));
  EXPECT_EQ(view(0).source, L"http://brivon.localhost/index.html");
  EXPECT_TRUE(window->view->local_origin());
  EXPECT_TRUE(view(0).open_window(L"mailto:hello@kelpwork.example"));
  EXPECT_THAT(window->client.links,
              ElementsAre("https://kelpwork.example/software/brivon", "http://brivon.localhost.example.com/index.html",
                          "mailto:hello@kelpwork.example"));
  // A new document of the pages' own origin loads, and the window learns of it.
  EXPECT_FALSE(view(0).navigate_page(L"http://brivon.localhost/flyout.html"));
  EXPECT_EQ(window->client.documents, 2);

  for (auto kind : {wv2::PERMISSION_KIND_UNKNOWN_PERMISSION, static_cast<wv2::PermissionKind>(2),
                    static_cast<wv2::PermissionKind>(3), static_cast<wv2::PermissionKind>(6)}) {
    EXPECT_EQ(view(0).ask_permission(kind), wv2::PERMISSION_STATE_DENY);
  }
}

// The window's part of the bridge, as the Win32 host plays it: a page over the adapter's view.
class BridgePage final : public bridge::Page {
 public:
  BridgePage(std::string label, win::WebView& view) : label_(std::move(label)), view_(view) {}
  std::string page_label() const override { return label_; }
  bool local_origin() const override { return view_.local_origin(); }
  void run_script(std::string script) override { view_.run_script(script); }
  bridge::PageListeners& listeners() override { return listeners_; }
  fw::FwResult<bool> page_is_visible() override { return false; }
  fw::FwStatus page_hide() override { return {}; }
  fw::FwStatus page_minimize() override { return {}; }
  fw::FwStatus start_dragging() override { return {}; }
  fw::FwStatus toggle_maximize() override { return {}; }
  fw::FwResult<bool> is_maximized() override { return false; }
  fw::FwResult<bool> is_focused() override { return false; }
  fw::FwResult<fw::PhysicalSize> page_outer_size() override { return fw::PhysicalSize{}; }
  fw::FwResult<double> scale_factor() override { return 1.0; }
  fw::FwResult<std::string> title() override { return label_; }

 private:
  std::string label_;
  win::WebView& view_;
  bridge::PageListeners listeners_;
};

class Permissions final : public fw::PermissionChecker {
 public:
  std::expected<void, std::string> check(std::string_view operation, std::string_view,
                                         bool local_origin) const override {
    if (!local_origin) return std::unexpected(std::string("Command ") + std::string(operation) + " not allowed by ACL");
    return {};
  }
  std::expected<void, std::string> check_open_url(std::string_view, std::optional<std::string_view>) const override {
    return std::unexpected(std::string("no"));
  }
};

// Minimal application behind the bridge: commands answer "ok" with their name.
class Host final : public bridge::Host {
 public:
  class NoApp final : public fw::App {
   public:
    NoApp() { context_.permissions = std::make_shared<Permissions>(); }
    const fw::ApplicationContext& context() const override { return context_; }
    fw::FwResult<std::filesystem::path> app_data_dir() const override { return std::filesystem::path(); }
    std::shared_ptr<fw::App> handle() override { return nullptr; }
    std::shared_ptr<fw::Window> get_window(std::string_view) override { return nullptr; }
    fw::FwResult<std::shared_ptr<fw::Window>> build_window(const fw::WindowSettings&) override {
      return std::unexpected(std::string("no"));
    }
    fw::FwStatus emit(std::string_view, std::string) override { return {}; }
    void exit(int) override {}
    fw::FwResult<fw::MenuItem> menu_item(std::string, std::string, bool, std::optional<std::string>) override {
      return std::unexpected(std::string("no"));
    }
    fw::FwResult<fw::Menu> menu(std::vector<fw::MenuItem>) override { return std::unexpected(std::string("no")); }
    fw::FwStatus build_tray_icon(fw::TrayIconSettings) override { return {}; }
    std::optional<fw::PhysicalPosition> cursor_position() override { return std::nullopt; }
    std::optional<fw::ScreenRect> work_area_near(fw::PhysicalPosition) override { return std::nullopt; }

   protected:
    bool manage_erased(std::type_index, std::shared_ptr<void>) override { return false; }
    std::shared_ptr<void> state_erased(std::type_index) const override { return nullptr; }

   private:
    fw::ApplicationContext context_;
  };

  std::vector<std::string> commands;
  fw::App& host_app() override { return app_; }
  void call_command(fw::CommandCall call) override {
    commands.push_back(call.window_label + ":" + call.name);
    call.responder.resolve(bridge::quote("ok " + call.name));
  }
  fw::FwStatus emit_to_pages(std::string_view, std::string) override { return {}; }
  std::string framework_version() const override { return "test"; }
  fw::FwStatus autostart_enable() override { return {}; }
  fw::FwStatus autostart_disable() override { return {}; }
  fw::FwResult<bool> autostart_is_enabled() override { return false; }
  fw::FwStatus open_url(const std::string&, const std::optional<std::string>&) override { return {}; }

 private:
  NoApp app_;
};

TEST_F(WebView2Adapter, ACallBecomesACommandAndItsAnswerReachesOnlyTheCallingPage) {
  Host host;
  auto main = open("main", "index.html");
  auto flyout = open("flyout", "flyout.html");
  auto main_page = std::make_shared<BridgePage>("main", *main->view);
  auto flyout_page = std::make_shared<BridgePage>("flyout", *flyout->view);
  main->client.on_message = [&](std::string_view, std::string text) { bridge::handle_message(host, main_page, text); };
  flyout->client.on_message = [&](std::string_view, std::string text) {
    bridge::handle_message(host, flyout_page, text);
  };

  view(1).post(L"http://brivon.localhost/flyout.html", LR"({"kind":"invoke","id":7,"cmd":"list_monitors","args":{}})");
  EXPECT_THAT(host.commands, ElementsAre("flyout:list_monitors"));
  EXPECT_THAT(view(0).executed, IsEmpty());
  ASSERT_EQ(view(1).executed.size(), 1u);
  EXPECT_THAT(view(1).executed[0], HasSubstr(LR"("kind":"response","id":7,"ok":true,"value":"ok list_monitors")"));

  // An event reaches every page that listens to it, and no other.
  view(0).post(L"http://brivon.localhost/index.html",
               LR"({"kind":"invoke","id":1,"cmd":"event:listen","args":{"event":"brivon://shown"}})");
  view(1).post(L"http://brivon.localhost/flyout.html",
               LR"({"kind":"invoke","id":8,"cmd":"event:listen","args":{"event":"brivon://shown"}})");
  std::size_t main_before = view(0).executed.size();
  std::size_t flyout_before = view(1).executed.size();
  ASSERT_TRUE(bridge::deliver_event({main_page, flyout_page}, "brivon://shown", "null").has_value());
  ASSERT_TRUE(bridge::deliver_event({main_page, flyout_page}, "brivon://other", "1").has_value());
  ASSERT_EQ(view(0).executed.size(), main_before + 1);
  ASSERT_EQ(view(1).executed.size(), flyout_before + 1);
  EXPECT_THAT(view(0).executed.back(), HasSubstr(LR"("kind":"event","event":"brivon://shown")"));
  EXPECT_THAT(view(1).executed.back(), HasSubstr(LR"("kind":"event","event":"brivon://shown")"));
}

TEST_F(WebView2Adapter, AFailedRendererGivesTheWindowANewWebViewWithItsPage) {
  auto window = open("main", "index.html");
  window->view->set_visible(true);
  view(0).fail(wv2::PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  pump_messages();
  ASSERT_EQ(fake.log->controllers.size(), 2u);
  EXPECT_TRUE(controller(0).closed);
  EXPECT_FALSE(controller(1).closed);
  EXPECT_TRUE(controller(1).visible);
  EXPECT_EQ(fake.log->environments.size(), 1u);  // the browser process is still there
  EXPECT_THAT(view(1).navigations, ElementsAre(L"http://brivon.localhost/index.html"));
  EXPECT_TRUE(window->view->local_origin());
  // The answers go to the new page.
  window->view->run_script("window.answer = 1;");
  EXPECT_THAT(view(1).executed, ElementsAre(L"window.answer = 1;"));

  // A helper process that comes back by itself changes nothing.
  view(1).fail(static_cast<wv2::ProcessFailedKind>(6));
  pump_messages();
  EXPECT_EQ(fake.log->controllers.size(), 2u);
}

TEST_F(WebView2Adapter, AFailedBrowserProcessIsStartedOnceAgainForEveryWindow) {
  auto main = open("main", "index.html");
  auto flyout = open("flyout", "flyout.html");
  ASSERT_EQ(fake.log->environments.size(), 1u);
  view(0).fail(wv2::PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  view(1).fail(wv2::PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  pump_messages();
  ASSERT_EQ(fake.log->environments.size(), 2u);
  ASSERT_EQ(fake.log->controllers.size(), 4u);
  EXPECT_TRUE(controller(0).closed && controller(1).closed);
  const auto& renewed = fake.log->environments[1]->controllers;
  ASSERT_EQ(renewed.size(), 2u);
  std::vector<std::wstring> pages{renewed[0]->view->navigations.at(0), renewed[1]->view->navigations.at(0)};
  std::sort(pages.begin(), pages.end());
  EXPECT_THAT(pages, ElementsAre(L"http://brivon.localhost/flyout.html", L"http://brivon.localhost/index.html"));
}

TEST_F(WebView2Adapter, AWindowClosedWhileItsViewIsMadeLeavesNoViewBehind) {
  auto window = open("main", "index.html", /*pump=*/false);
  window->view.reset();
  pump_messages();
  ASSERT_EQ(fake.log->controllers.size(), 1u);
  EXPECT_TRUE(controller(0).closed);
  EXPECT_THAT(view(0).navigations, IsEmpty());
}

TEST_F(WebView2Adapter, AViewThatCannotBeMadeIsLogged) {
  fake.log->environments[0]->refuse_controllers = E_ACCESSDENIED;
  auto window = open("main", "index.html");
  EXPECT_FALSE(window->view->local_origin());
  window->view->run_script("ignored();");
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("the web view of window main could not be created (0x80070005)")));
}

TEST(WebView2Origin, OnlyTheOriginFollowedByAPathIsLocal) {
  EXPECT_TRUE(wv2::is_local_uri(L"http://brivon.localhost/index.html"));
  EXPECT_TRUE(wv2::is_local_uri(L"http://brivon.localhost/"));
  for (const wchar_t* uri : {L"http://brivon.localhost", L"http://brivon.localhost:8080/index.html",
                             L"http://brivon.localhost.evil/index.html", L"https://brivon.localhost/index.html",
                             L"brivon://localhost/index.html", L"about:blank", L""}) {
    EXPECT_FALSE(wv2::is_local_uri(uri)) << std::string(uri, uri + wcslen(uri));
  }
  EXPECT_EQ(wv2::asset_key(L"http://brivon.localhost/assets/a.js?x=1"), "/assets/a.js");
  EXPECT_EQ(wv2::asset_key(L"http://brivon.localhost/flyout.html#top"), "/flyout.html");
  EXPECT_EQ(wv2::asset_key(L"https://example.com/index.html"), std::nullopt);
}

}  // namespace
}  // namespace brivon::testing::webview2
