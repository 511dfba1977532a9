// The WebView2 adapter on the fake engine: how a window's page is made and set up, what it
// serves, how messages and navigations are handled, and how it survives a failed process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/framework/bridge.hpp"
#include "platform/win32/framework/webview2/engine.hpp"
#include "platform/win32/framework/win32_app.hpp"
#include "tests/webview2/win32/fake_engine.hpp"

namespace brivon::testing::webview2 {
namespace {

namespace fw = brivon::platform::framework;
namespace win = brivon::platform::framework::win32;
namespace bridge = brivon::platform::framework::bridge;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The adapter's clock and its delayed tasks, moved on by the test. Tasks without a delay run on
// the thread's message loop as the program's do, through the host's queue.
class ManualClock {
 public:
  wv2::Scheduler scheduler() {
    return wv2::Scheduler{
        .post = [](std::function<void()> task) { wv2::post_task(std::move(task)); },
        .after =
            [this](milliseconds delay, std::function<void()> task) {
              delays.push_back(delay);
              timers_.emplace(std::make_pair(now_ + delay, ++sequence_), std::move(task));
            },
        .now = [this] { return now_; },
    };
  }
  // Moves the clock on by `span`, running each task that comes due and what it posts.
  void advance(milliseconds span) {
    const auto until = now_ + span;
    pump_messages();
    while (!timers_.empty() && timers_.begin()->first.first <= until) {
      auto next = timers_.begin();
      now_ = next->first.first;
      auto task = std::move(next->second);
      timers_.erase(next);
      task();
      pump_messages();
    }
    now_ = until;
  }
  std::vector<milliseconds> delays;  // every delay asked for, in order

 private:
  std::chrono::steady_clock::time_point now_{};
  unsigned sequence_ = 0;
  std::map<std::pair<std::chrono::steady_clock::time_point, unsigned>, std::function<void()>> timers_;
};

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
    auto made = win::MainThread::create(L"");
    ASSERT_TRUE(made.has_value()) << made.error();
    main_thread = std::move(*made);
    make_engine({.scheduler = clock.scheduler()});
  }

  void make_engine(wv2::EngineHooks hooks, std::shared_ptr<const fw::AssetProvider> assets = nullptr) {
    environment_source = fake.source();
    auto first = wv2::wait_for_environment(environment_source, 5000);
    ASSERT_TRUE(first.has_value());
    engine = std::make_shared<wv2::Engine>(*first, environment_source, assets ? assets : std::make_shared<Assets>(),
                                           [this](fw::LogLevel, std::string_view text) { log.emplace_back(text); },
                                           std::move(hooks));
    factory = wv2::make_factory(engine);
  }

  [[nodiscard]] std::size_t logged(std::string_view part) const {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [part](const std::string& line) { return line.find(part) != line.npos; }));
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

  // The host's queue on this thread, which the adapter's tasks go through.
  std::unique_ptr<win::MainThread> main_thread;
  ManualClock clock;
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
  (*made)->set_background(RGB(0x16, 0x16, 0x1b));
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
  EXPECT_EQ(made_controller.background->R, 0x16);
  EXPECT_EQ(made_controller.background->B, 0x1b);
  // A theme change reaches the live controller.
  (*made)->set_background(RGB(0xf7, 0xf7, 0xfa));
  EXPECT_EQ(made_controller.background->G, 0xf7);

  const FakeSettingsState& settings = view(0).settings;
  EXPECT_TRUE(settings.script);
  EXPECT_TRUE(settings.web_message);
  EXPECT_FALSE(settings.zoom_control);
  EXPECT_FALSE(settings.status_bar);
  EXPECT_FALSE(settings.accelerator_keys);
  EXPECT_TRUE(settings.general_autofill);
#ifdef NDEBUG
  EXPECT_FALSE(settings.dev_tools);
#else
  EXPECT_TRUE(settings.dev_tools);  // debug builds keep them
#endif
  // Dropped files are the framework's, not the page's.
  EXPECT_FALSE(made_controller.external_drop);

  ASSERT_EQ(view(0).filters.size(), 1u);
  EXPECT_EQ(view(0).filters[0].first, L"http://brivon.localhost/*");
  EXPECT_EQ(view(0).filters[0].second, wv2::WEB_RESOURCE_CONTEXT_ALL);
  EXPECT_THAT(view(0).document_scripts, ElementsAre(L"/* transport */"));
  EXPECT_THAT(view(0).navigations, ElementsAre(L"http://brivon.localhost/index.html"));
  EXPECT_EQ(view(0).source, L"http://brivon.localhost/index.html");
  ASSERT_TRUE(view(0).document);
  EXPECT_EQ(view(0).document->status, 200);
  EXPECT_TRUE((*made)->local_origin());
  EXPECT_EQ(window->client.documents, 1);
  EXPECT_EQ(factory->engine_version(), "120.0.2210.91");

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
      EXPECT_THAT(view(0).intercepted, ::testing::Not(::testing::Contains(std::wstring(c.uri))));
      continue;
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, c.status);
    EXPECT_EQ(served->headers, c.headers);
    EXPECT_EQ(served->body, c.body);
  }
}

// Assets that cannot be read: whatever goes wrong, the request is answered here.
class BrokenAssets final : public fw::AssetProvider {
 public:
  std::optional<fw::Asset> get(std::string_view key) const override {
    if (key == "/throws.js") throw std::runtime_error("the asset set is damaged");
    if (key == "/huge.bin") throw std::bad_alloc();
    return Assets().get(key);
  }
  std::vector<std::string> list() const override { return {}; }
};

TEST_F(WebView2Adapter, EveryRequestOfTheOriginIsAnsweredWhenServingFails) {
  int streams = 0;
  make_engine({.scheduler = clock.scheduler(),
               .make_stream =
                   [&streams](const std::vector<std::uint8_t>&) {
                     ++streams;
                     return ComPtr<IStream>();
                   }},
              std::make_shared<BrokenAssets>());
  auto window = open("main", "index.html");
  // The page's own document was answered, with 500, not passed on.
  ASSERT_TRUE(view(0).document);
  EXPECT_EQ(view(0).document->status, 500);
  struct Case {
    const wchar_t* uri;
    int status;
  };
  for (const Case& c : {Case{L"http://brivon.localhost/index.html", 500},  // no stream for its content
                        Case{L"http://brivon.localhost/throws.js", 500}, Case{L"http://brivon.localhost/huge.bin", 500},
                        Case{L"http://brivon.localhost/missing.css", 404}}) {
    auto served = view(0).request(c.uri);
    ASSERT_TRUE(served) << "passed on to the network: " << std::string(c.uri, c.uri + wcslen(c.uri));
    EXPECT_EQ(served->status, c.status);
  }
  EXPECT_GE(streams, 2);
  EXPECT_EQ(logged("could not serve /throws.js (the asset set is damaged); it is answered with 500"), 1u);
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
  // The link opener may wait for the shell: it runs after the runtime's handlers have returned.
  EXPECT_THAT(window->client.links, IsEmpty());
  pump_messages();
  EXPECT_THAT(window->client.links,
              ElementsAre("https://kelpwork.example/software/brivon", "http://brivon.localhost.example.com/index.html",
                          "mailto:hello@kelpwork.example"));
  // A navigation that starts but never replaces the document leaves its listeners alone; a new
  // document of the pages' own origin loads, and the window learns of it when it commits.
  EXPECT_EQ(window->client.documents, 1);
  EXPECT_FALSE(view(0).navigate_page(L"http://brivon.localhost/flyout.html", /*commits=*/false));
  EXPECT_EQ(window->client.documents, 1);
  EXPECT_FALSE(view(0).navigate_page(L"http://brivon.localhost/flyout.html"));
  EXPECT_EQ(window->client.documents, 2);
  EXPECT_EQ(view(0).content_loadings, 2);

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
  void open_url(const std::string&, const std::optional<std::string>&, OpenDone done) override { done({}); }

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
  clock.advance(wv2::WORKING_UPTIME);  // a browser that has worked is started again at once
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

TEST_F(WebView2Adapter, AViewRefusedByItsEnvironmentComesFromANewOneUnlessTheDataFolderIsTaken) {
  fake.log->environments[0]->refuse_controllers = E_ACCESSDENIED;
  auto window = open("main", "index.html");
  EXPECT_FALSE(window->view->local_origin());
  window->view->run_script("ignored();");
  EXPECT_THAT(log, ::testing::Contains("the web view of window main could not be created (0x80070005); a new WebView2 "
                                       "browser process is started"));
  // The environment had not yet worked: the new one comes after the first wait.
  clock.advance(seconds(1));
  ASSERT_EQ(fake.log->environments.size(), 2u);
  EXPECT_TRUE(window->view->local_origin());

  fake.log->refusals = 1;
  fake.log->refuse_with = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  auto flyout = open("flyout", "flyout.html");
  clock.advance(seconds(120));
  EXPECT_EQ(fake.log->environment_requests, 2);
  EXPECT_FALSE(flyout->view->local_origin());
  EXPECT_THAT(log, ::testing::Contains("the web view of window flyout could not be created (0x8007139F): another "
                                       "program uses Brivon's WebView2 data folder with other options"));
}

// A renewal after an update of the runtime starts the newer browser. A data folder serves one
// browser process at a time: every window's view of the older runtime is closed before the new
// environment exists, and each window gets its page again in it. A renewal on the same runtime
// leaves the other window's view as it is.
TEST_F(WebView2Adapter, ARenewalFromAnUpdatedRuntimeMakesEveryWindowsViewAgainInTheNewOne) {
  const std::wstring update = L"121.0.2277.83";
  struct Case {
    const char* name;
    bool updated;
    std::size_t flyout_views;  // made in all
  };
  for (const Case& c : {Case{"an updated runtime", true, 2}, Case{"the same runtime", false, 1}}) {
    SCOPED_TRACE(c.name);
    fake = FakeEngine();
    log.clear();
    make_engine({.scheduler = clock.scheduler()});
    std::vector<std::pair<std::unique_ptr<Window>, std::wstring>> windows;
    windows.emplace_back(open("main", "index.html"), L"index.html");
    windows.emplace_back(open("flyout", "flyout.html"), L"flyout.html");
    if (c.updated) *fake.installed = update;
    // The main window's renderer ends and its new view cannot be made: a new environment, after
    // the first wait.
    fake.log->refusals = 1;
    view(0).fail(wv2::PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    clock.advance(seconds(1));

    ASSERT_EQ(fake.log->environments.size(), 2u);
    const FakeEnvironment& renewed = *fake.log->environments[1];
    EXPECT_EQ(renewed.runtime, c.updated ? update : std::wstring(FIRST_RUNTIME));
    EXPECT_EQ(fake.log->runtimes_side_by_side, 0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& [window, page] = windows[i];
      std::vector<FakeController*> made;
      for (const auto& controller : fake.log->controllers) {
        if (controller->parent == window->parent) made.push_back(controller.get());
      }
      ASSERT_EQ(made.size(), i == 0 ? 2u : c.flyout_views);
      for (std::size_t j = 0; j + 1 < made.size(); ++j) EXPECT_TRUE(made[j]->closed);
      const FakeController& last = *made.back();
      EXPECT_FALSE(last.closed);
      EXPECT_THAT(last.view->navigations, ElementsAre(L"http://brivon.localhost/" + page));
      EXPECT_TRUE(window->view->local_origin());
      const bool in_renewed = std::any_of(renewed.controllers.begin(), renewed.controllers.end(),
                                          [&last](const ComPtr<FakeController>& one) { return one.get() == &last; });
      EXPECT_EQ(in_renewed, i == 0 || c.updated);
    }
    EXPECT_EQ(logged("every window's web view is closed"), c.updated ? 1u : 0u);
    windows.clear();
    pump_messages();
  }
}

// What happens to the browser and the pages' renderers, step by step; the runtime's events are
// posted and only delivered when the test waits.
struct Step {
  enum Kind {
    renderer_exits,   // the window's renderer ended
    unresponsive,     // the window's renderer reports itself unresponsive
    browser_exits,    // the browser process ended; every view is told
    browser_vanishes, // the browser process ended and no view has heard of it yet
    views_told,       // ... and now they hear of it
    open_window,      // one more window opens
    window_goes,      // one more window opens, and its native window is destroyed at once
    renewals_fail,    // new environments cannot be made from now on
    renewals_work,    // ... and can again
    refuse,           // the next `count` controller creations fail with `hr`
    views_fail,       // the next `count` controllers made have no web view (`hr`)
    wait,             // time passes (events are delivered, due tasks run)
    expect_requests,  // so many environments have been asked for by now
  } kind;
  std::size_t window = 0;
  milliseconds time{};
  int count = 0;
  HRESULT hr = S_OK;
  bool at_call = false;  // refuse: the call itself fails, not its completion
};

struct RecoveryCase {
  const char* name;
  std::size_t windows;
  std::vector<Step> steps;
  std::size_t environments;               // made in all, the first included
  std::vector<std::size_t> views;         // web views each window had in all
  std::vector<milliseconds> delays = {};  // the waits before new tries, in order
  int refused = 0;                        // controllers asked of an environment whose browser had gone
  std::size_t failed_views = 0;           // logged creations that failed and led to a new environment
  std::vector<std::size_t> empty = {};    // windows left without a page
  std::size_t conflicts = 0;              // logged refusals for the data folder
  std::optional<std::size_t> ended = {};  // logged browser ends, when not one per death
  std::size_t failed_tries = 0;           // logged environments that could not be made
};

Step renderer_exits(std::size_t window = 0) { return {Step::renderer_exits, window}; }
Step unresponsive(std::size_t window = 0) { return {Step::unresponsive, window}; }
Step wait(milliseconds time) { return {Step::wait, 0, time}; }
Step expect_requests(int count) { return {Step::expect_requests, 0, {}, count}; }
Step refuse(HRESULT hr, int count = 1, bool at_call = false) { return {Step::refuse, 0, {}, count, hr, at_call}; }
Step views_fail(HRESULT hr, int count = 1) { return {Step::views_fail, 0, {}, count, hr}; }
const Step browser_exits{Step::browser_exits};
const Step browser_vanishes{Step::browser_vanishes};
const Step views_told{Step::views_told};
const Step one_more_window{Step::open_window};
const Step window_goes{Step::window_goes};
const Step renewals_fail{Step::renewals_fail};
const Step renewals_work{Step::renewals_work};
// A browser that has been up this long counts as working.
const Step a_minute = wait(seconds(60));

TEST_F(WebView2Adapter, EveryWindowGetsALiveWebViewWithItsPageAgain) {
  const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  const HRESULT uninstalled = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
  const std::vector<RecoveryCase> cases{
      {"renderer failure", 1, {renderer_exits()}, 1, {2}},
      {"browser failure with two windows", 2, {a_minute, browser_exits}, 2, {2, 2}},
      // The browser's report arrives while the renderer's recovery is still waiting to run.
      {"renderer then browser failure", 1, {a_minute, renderer_exits(), browser_exits}, 2, {2}},
      {"renderer then browser failure, two windows", 2, {a_minute, renderer_exits(1), browser_exits}, 2, {2, 2}},
      // The new window's refusal gives the environment up before the views hear of its end.
      {"a controller asked of a browser that has gone", 1, {a_minute, browser_vanishes, one_more_window, views_told},
       2, {2, 1}, {}, 1, 1, {}, 0, 0},
      {"unresponsive for 15 s in a row", 1, {unresponsive(), wait(seconds(7) + milliseconds(500)), unresponsive(),
                                             wait(seconds(7) + milliseconds(500)), unresponsive()},
       1, {2}},
      {"unresponsive for 14 s", 1, {unresponsive(), wait(seconds(7)), unresponsive(), wait(seconds(7)), unresponsive(),
                                    wait(seconds(60))},
       1, {1}},
      {"reports far apart", 1, {unresponsive(), wait(seconds(12)), unresponsive(), wait(seconds(12)), unresponsive()},
       1, {1}},
      {"one unresponsive report alone", 1, {unresponsive(), wait(seconds(60))}, 1, {1}},
      {"renewal failing twice then succeeding",
       2,
       {a_minute, renewals_fail, browser_exits, wait(milliseconds(0)), expect_requests(2), wait(milliseconds(999)),
        expect_requests(2), wait(milliseconds(1)), expect_requests(3), renewals_work, wait(milliseconds(1999)),
        expect_requests(3), wait(milliseconds(1)), expect_requests(4)},
       2,
       {2, 2},
       {seconds(1), seconds(2)},
       0, 0, {}, 0, {}, 2},
      // Refused creations: a new environment, at once after one that worked, then after the waits.
      {"refused twice with E_FAIL", 1, {a_minute, refuse(E_FAIL, 2), renderer_exits(), wait(seconds(1))},
       3, {2}, {seconds(1)}, 0, 2},
      {"refused twice with E_UNEXPECTED by the call itself", 1,
       {a_minute, refuse(E_UNEXPECTED, 2, /*at_call=*/true), renderer_exits(), wait(seconds(1))},
       3, {2}, {seconds(1)}, 0, 2},
      {"refused with a Win32 error", 1, {a_minute, refuse(uninstalled), renderer_exits()}, 2, {2}, {}, 0, 1},
      {"refused with a Win32 error at the first view", 0, {refuse(uninstalled), one_more_window, wait(seconds(1))},
       2, {1}, {seconds(1)}, 0, 1},
      // Another program's browser holds the data folder: said once, tried no more.
      {"refused with ERROR_INVALID_STATE", 2,
       {refuse(invalid_state, 2), renderer_exits(0), renderer_exits(1), wait(seconds(300)), expect_requests(1)},
       1, {1, 1}, {}, 0, 0, {0, 1}, 1},
      {"E_ABORT for a window that went", 1, {window_goes, wait(seconds(300)), expect_requests(1)}, 1, {1, 0}, {}, 0, 0,
       {1}},
      // A browser counts as working only after a minute up: ending sooner raises the wait.
      {"a browser that ends a few seconds after each start", 1,
       {browser_exits, wait(seconds(1)), wait(seconds(5)), browser_exits, wait(seconds(2)), wait(seconds(5)),
        browser_exits, wait(seconds(4))},
       4, {4}, {seconds(1), seconds(2), seconds(4)}},
      {"a minute up clears the count", 1, {browser_exits, wait(seconds(1)), a_minute, browser_exits}, 3, {3},
       {seconds(1)}},
      {"59 s up does not", 1, {browser_exits, wait(seconds(1)), wait(seconds(59)), browser_exits, wait(seconds(2))},
       3, {3}, {seconds(1), seconds(2)}},
      // A controller without its web view is a failed creation, and clears nothing.
      {"views without their web view", 1, {views_fail(E_UNEXPECTED, 2), renderer_exits(), wait(seconds(3))}, 3, {4},
       {seconds(1), seconds(2)}, 0, 2},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeEngine();
    clock.delays.clear();
    log.clear();
    make_engine({.scheduler = clock.scheduler()});
    const std::vector<std::string> pages{"index.html", "flyout.html", "index.html"};
    std::vector<std::unique_ptr<Window>> windows;
    for (std::size_t i = 0; i < c.windows; ++i) windows.push_back(open("window" + std::to_string(i), pages[i]));
    int deaths = 0;
    FakeEnvironment* vanished = nullptr;
    for (const Step& step : c.steps) {
      FakeEnvironment& current = *fake.log->environments.back();
      auto view_of = [&](std::size_t window) -> FakeWebView& {
        FakeController* last = nullptr;
        for (const auto& made : fake.log->controllers) {
          if (made->parent == windows.at(window)->parent) last = made.get();
        }
        return *last->view;
      };
      switch (step.kind) {
        case Step::renderer_exits: view_of(step.window).fail(wv2::PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); break;
        case Step::unresponsive: view_of(step.window).fail(wv2::PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE); break;
        case Step::browser_exits:
          ++deaths;
          current.browser_exits();
          break;
        case Step::browser_vanishes:
          ++deaths;
          current.browser_alive = false;
          vanished = &current;
          break;
        case Step::views_told: vanished->browser_exits(); break;
        case Step::open_window: windows.push_back(open("window" + std::to_string(windows.size()), pages[windows.size()])); break;
        case Step::window_goes: {
          auto& gone = windows.emplace_back(open("window" + std::to_string(windows.size()), pages[windows.size()],
                                                 /*pump=*/false));
          DestroyWindow(gone->parent);
          break;
        }
        case Step::renewals_fail: *fake.fail_with = E_FAIL; break;
        case Step::renewals_work: fake.fail_with->reset(); break;
        case Step::refuse:
          fake.log->refusals = step.count;
          fake.log->refuse_with = step.hr;
          fake.log->refuse_at_call = step.at_call;
          break;
        case Step::views_fail:
          fake.log->views_fail = step.count;
          fake.log->view_failure = step.hr;
          break;
        case Step::wait: clock.advance(step.time); break;
        case Step::expect_requests: EXPECT_EQ(fake.log->environment_requests, step.count); break;
      }
    }
    clock.advance(milliseconds(0));

    EXPECT_EQ(fake.log->environments.size(), c.environments);
    const FakeEnvironment& live = *fake.log->environments.back();
    EXPECT_TRUE(live.browser_alive);
    int refused = 0;
    for (const auto& environment : fake.log->environments) refused += environment->refused;
    EXPECT_EQ(refused, c.refused);
    ASSERT_EQ(windows.size(), c.views.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<FakeController*> made;
      for (const auto& controller : fake.log->controllers) {
        if (controller->parent == windows[i]->parent) made.push_back(controller.get());
      }
      ASSERT_EQ(made.size(), c.views[i]);
      const bool empty = std::find(c.empty.begin(), c.empty.end(), i) != c.empty.end();
      for (std::size_t j = 0; j + (empty ? 0 : 1) < made.size(); ++j) EXPECT_TRUE(made[j]->closed);
      if (empty) {
        EXPECT_FALSE(windows[i]->view->local_origin());
        continue;
      }
      FakeController& last = *made.back();
      EXPECT_FALSE(last.closed);
      EXPECT_TRUE(std::any_of(live.controllers.begin(), live.controllers.end(),
                              [&last](const ComPtr<FakeController>& made_live) { return made_live.get() == &last; }));
      EXPECT_THAT(last.view->navigations, ElementsAre(L"http://brivon.localhost/" + std::wstring(pages[i].begin(), pages[i].end())));
      EXPECT_TRUE(windows[i]->view->local_origin());
    }
    EXPECT_EQ(clock.delays, c.delays);
    // Each failure is logged once, however many windows it reaches.
    EXPECT_EQ(logged("the WebView2 browser process ended"), c.ended.value_or(static_cast<std::size_t>(deaths)));
    EXPECT_EQ(logged("could not be started again"), c.failed_tries);
    EXPECT_EQ(logged("; a new WebView2 browser process is started"), c.failed_views);
    EXPECT_EQ(logged("another program uses Brivon's WebView2 data folder"), c.conflicts);
    windows.clear();
    pump_messages();
  }
}

TEST(WebView2Renewal, TheWaitDoublesFromOneSecondUpToAMinute) {
  std::vector<milliseconds> delays;
  for (unsigned failures = 1; failures <= 9; ++failures) delays.push_back(wv2::renewal_delay(failures));
  EXPECT_THAT(delays, ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32),
                                  seconds(60), seconds(60), seconds(60)));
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
