// A small program on the real window framework, driven by run_e2e.sh under Xvfb: two hidden
// windows whose pages check the bridge from the inside (answers, rejections, refusals, a value
// that tries to break out of its script literal, the served style sheet and image) and report
// back through a command; an event to both pages; a tray icon; second launches ("--show" shows
// both windows, "--quit" ends the first instance); after its web process is killed, both pages
// load again and the event goes out once more. At exit the output is flushed and no static
// destructor runs (a thread of its own is still running then). Everything it observes goes to standard output as
// one line per fact.
#include <fmt/format.h>
#include <glib.h>
#include <rapidjson/document.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/common/framework/bridge.hpp"
#include "platform/framework/framework.hpp"

namespace fw = brivon::platform::framework;

namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::atomic<unsigned long> heartbeat{0};

// Static destructors must not run at exit while a thread of the program still runs.
struct ExitWitness {
  ~ExitWitness() { say("STATIC DESTRUCTORS RAN"); }
} exit_witness;

constexpr std::string_view PAGE_SCRIPT = R"js(
const ipc = window.__BRIVON_IPC__;
const label = ipc.label;
const report = (stage, detail) => ipc.invoke("report", { label, stage, detail });
const state = document.getElementById("state");
async function run() {
  const tricky = "quote \" backslash \\ sep\u2028\u2029 </script><script>window.__escaped=1</script> \u00fcn\u00ef \ud83d\ude00";
  const out = {};
  const echoed = await ipc.invoke("echo", { text: tricky, n: 42 });
  out.echo = echoed.text === tricky && echoed.n === 42;
  out.version = await ipc.invoke("app:version");
  out.refused = await ipc.invoke("window:show").then(() => "allowed", (e) => e);
  out.failed = await ipc.invoke("fail").then(() => "resolved", (e) => e);
  out.unanswered = await ipc.invoke("drop").then(() => "resolved", (e) => e);
  out.visible = await ipc.invoke("window:is_visible");
  out.background = getComputedStyle(document.body).backgroundColor;
  out.image = await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth);
    image.onerror = () => resolve(-1);
    image.src = "/assets/dot.png";
  });
  out.missing = await new Promise((resolve) => {
    const script = document.createElement("script");
    script.onload = () => resolve("loaded");
    script.onerror = () => resolve("refused");
    script.src = "/assets/missing.js";
    document.head.appendChild(script);
  });
  out.href = location.href;
  out.escaped = window.__escaped === 1;
  await ipc.listen("e2e://ping", (payload) => {
    state.textContent = label + ": event " + JSON.stringify(payload);
    report("pong", payload);
  });
  state.textContent = label + ": " + JSON.stringify(out);
  await report("ready", out);
}
run().catch((error) => report("error", String(error)));
)js";

std::string page_html(std::string_view title, std::string_view heading) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title>"
      "<link rel=\"stylesheet\" href=\"/assets/page.css\">"
      "<script type=\"module\" src=\"/assets/page.js\"></script></head>"
      "<body><div class=\"bar\" data-brivon-drag-region>{}</div><p id=\"state\">loading\u2026</p></body></html>",
      title, heading);
}

constexpr std::string_view PAGE_CSS =
    "body { background: rgb(24, 32, 48); color: rgb(230, 232, 240); font: 15px sans-serif; margin: 0; }\n"
    ".bar { background: rgb(110, 80, 200); padding: 10px; font-weight: bold; }\n"
    "#state { padding: 10px; word-break: break-all; }\n";

constexpr std::string_view DOT_PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

class InlineAssets final : public fw::AssetProvider {
 public:
  InlineAssets() {
    add("/index.html", page_html("E2E Main", "Brivon framework test \u2014 main"));
    add("/flyout.html", page_html("E2E Flyout", "Brivon framework test \u2014 flyout"));
    add("/assets/page.js", std::string(PAGE_SCRIPT));
    add("/assets/page.css", std::string(PAGE_CSS));
    gsize size = 0;
    guchar* png = g_base64_decode(std::string(DOT_PNG_BASE64).c_str(), &size);
    files_["/assets/dot.png"].assign(png, png + size);
    g_free(png);
  }
  [[nodiscard]] std::optional<fw::Asset> get(std::string_view key) const override {
    auto found = files_.find(std::string(key));
    if (found == files_.end()) return std::nullopt;
    return fw::Asset{found->second, ""};
  }
  [[nodiscard]] std::vector<std::string> list() const override {
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : files_) keys.push_back(key);
    return keys;
  }

 private:
  void add(const std::string& key, const std::string& text) { files_[key].assign(text.begin(), text.end()); }
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

class TestPermissions final : public fw::PermissionChecker {
 public:
  [[nodiscard]] std::expected<void, std::string> check(std::string_view operation, std::string_view window_label,
                                                       bool local_origin) const override {
    static const std::set<std::string_view> allowed{
        "app:version",     "event:listen",          "event:unlisten",
        "event:emit",      "window:is_visible",     "window:hide",
        "window:minimize", "window:start_dragging", "window:toggle_maximize"};
    if (local_origin && (window_label == "main" || window_label == "flyout") && allowed.contains(operation)) return {};
    return std::unexpected(fmt::format("Command {} not allowed by ACL", operation));
  }
  [[nodiscard]] std::expected<void, std::string> check_open_url(std::string_view url,
                                                                std::optional<std::string_view>) const override {
    return std::unexpected(fmt::format("Not allowed to open url {}", url));
  }
};

std::array<std::uint8_t, 32 * 32 * 4> icon_pixels{};

fw::WindowSettings window(std::string label, std::string page, std::string title, fw::LogicalSize size) {
  fw::WindowSettings settings;
  settings.label = std::move(label);
  settings.page = std::move(page);
  settings.title = std::move(title);
  settings.size = size;
  settings.decorations = false;
  settings.visible = false;
  settings.create_at_start = false;
  return settings;
}

std::string json_of(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const auto& text : texts) out += (out.size() > 1 ? "," : "") + fw::bridge::quote(text);
  return out + "]";
}

// Every load of both pages (the first, and each after their web process ended) is one round:
// once both pages have reported ready as often, an event numbered by the round goes to both.
std::map<std::string, int> ready_rounds;
std::set<std::pair<int, std::string>> ponged;

void show_both(fw::App& app) {
  auto main_window = app.get_window("main");
  auto flyout = app.get_window("flyout");
  if (!main_window || !flyout) return;
  if (!main_window->show()) say("SHOW FAILED main");
  auto size = flyout->outer_size();
  auto area = app.work_area_near({1279, 799});
  if (size && area) {
    say(fmt::format("FLYOUT SIZE {} {}", size->width, size->height));
    say(fmt::format("WORK AREA {} {} {} {}", area->left, area->top, area->right, area->bottom));
    auto x = std::max(area->left, area->right - static_cast<std::int32_t>(size->width) - 5);
    auto y = std::max(area->top, area->bottom - static_cast<std::int32_t>(size->height) - 5);
    (void)flyout->set_position({x, y});
  }
  if (!flyout->show() || !flyout->set_focus()) say("SHOW FAILED flyout");
  say(fmt::format("VISIBLE main={} flyout={}", main_window->is_visible().value_or(false),
                  flyout->is_visible().value_or(false)));
  say("WINDOWS SHOWN");
}

void handle_command(fw::CommandCall call) {
  if (call.name == "echo") {
    call.responder.resolve(call.arguments_json);
  } else if (call.name == "fail") {
    call.responder.reject("\"it failed\"");
  } else if (call.name == "drop") {
    // Dropped unanswered on purpose.
  } else if (call.name == "report") {
    rapidjson::Document args;
    args.Parse(call.arguments_json.c_str());
    std::string stage = args.HasMember("stage") && args["stage"].IsString() ? args["stage"].GetString() : "?";
    // The detail is printed as the page sent it, so the script reads exactly what arrived.
    auto detail_at = call.arguments_json.find("\"detail\":");
    std::string detail = detail_at == std::string::npos ? "null" : call.arguments_json.substr(detail_at + 9);
    if (!detail.empty() && detail.back() == '}') detail.pop_back();
    say(fmt::format("REPORT {} {} {}", call.window_label, stage, detail));
    call.responder.resolve("null");
    fw::App& app = call.app;
    if (stage == "ready") {
      int round = ++ready_rounds[call.window_label];
      if (ready_rounds.size() == 2 && ready_rounds["main"] == round && ready_rounds["flyout"] == round) {
        auto emitted = app.emit("e2e://ping", fmt::format("{{\"n\":{},\"text\":\"to every page\"}}", round));
        say(emitted ? "EMITTED" : "EMIT FAILED " + emitted.error());
      }
    }
    if (stage == "pong" && args.HasMember("detail") && args["detail"].IsObject() && args["detail"].HasMember("n") &&
        args["detail"]["n"].IsInt()) {
      int round = args["detail"]["n"].GetInt();
      ponged.emplace(round, call.window_label);
      if (ponged.contains({round, "main"}) && ponged.contains({round, "flyout"})) {
        say(fmt::format("EVENT REACHED BOTH {}", round));
      }
    }
  } else {
    call.responder.reject(fw::bridge::quote("unknown command " + call.name));
  }
}

}  // namespace

int main() {
  for (std::size_t i = 0; i < icon_pixels.size(); i += 4) {
    icon_pixels[i] = 120;
    icon_pixels[i + 1] = 90;
    icon_pixels[i + 2] = 220;
    icon_pixels[i + 3] = 255;
  }
  fw::ApplicationContext context;
  const char* identifier = g_getenv("BRIVON_E2E_IDENTIFIER");
  context.config.product_name = "Brivon E2E";
  context.config.version = "0.2.1";
  context.config.identifier = identifier ? identifier : "com.kelpwork.brivon.e2e";
  auto main_settings = window("main", "index.html", "E2E Main", {500, 550});
  main_settings.min_size = fw::LogicalSize{360, 300};
  main_settings.center = true;
  auto flyout_settings = window("flyout", "flyout.html", "E2E Flyout", {360, 225});
  flyout_settings.resizable = false;
  flyout_settings.always_on_top = true;
  flyout_settings.skip_taskbar = true;
  context.config.windows = {main_settings, flyout_settings};
  context.default_window_icon = fw::Image{icon_pixels, 32, 32};
  context.permissions = std::make_shared<TestPermissions>();
  context.assets = std::make_shared<InlineAssets>();

  fw::Builder builder;
  builder.single_instance = [](fw::App& app, std::vector<std::string> args, std::string cwd) {
    say(fmt::format("SECOND LAUNCH {} {}", json_of(args), cwd));
    for (const auto& arg : args) {
      if (arg == "--show") show_both(app);
      if (arg == "--quit") {
        std::fputs("QUITTING\n", stdout);  // left in the buffer: the exit flushes it
        app.exit(0);
      }
    }
  };
  builder.autostart = fw::Builder::Autostart{};
  builder.opener = fw::Builder::Opener{};
  builder.setup = [](fw::App& app) -> fw::FwStatus {
    for (const auto& settings : app.context().config.windows) {
      auto built = app.build_window(settings);
      if (!built) return std::unexpected(built.error());
    }
    auto show = app.menu_item("show", "Show", true, std::nullopt);
    auto quit = app.menu_item("quit", "Quit", true, std::nullopt);
    if (!show || !quit) return std::unexpected("menu items");
    auto menu = app.menu({*show, *quit});
    fw::TrayIconSettings tray;
    tray.tooltip = "Brivon E2E";
    tray.menu = *menu;
    tray.menu_on_left_click = false;
    tray.icon = app.context().default_window_icon;
    tray.on_menu_event = [](fw::App& owner, const fw::MenuEvent& event) {
      say("MENU " + event.id);
      if (event.id == "quit") owner.exit(0);
    };
    tray.on_tray_icon_event = [](fw::App&, const fw::TrayIconEvent& event) {
      auto rect = std::get<fw::TrayIconEvent::PhysicalRect>(event.rect);
      say(fmt::format("TRAY kind={} button={} state={} rect={},{},{},{}", static_cast<int>(event.kind),
                      static_cast<int>(event.button), static_cast<int>(event.button_state), rect.x, rect.y, rect.width,
                      rect.height));
    };
    auto built = app.build_tray_icon(std::move(tray));
    if (!built) return std::unexpected(built.error());
    // A thread of the program's that still runs when the program quits.
    std::thread([] {
      for (;;) {
        heartbeat.fetch_add(1);
        g_usleep(1000);
      }
    }).detach();
    say("SETUP DONE");
    return {};
  };
  builder.on_window_event = [](fw::Window& window, fw::WindowEvent& event) {
    if (window.label() == "main" && event.kind() == fw::WindowEvent::Kind::CloseRequested) {
      event.prevent_close();
      (void)window.hide();
    }
  };
  builder.command_handler = handle_command;

  auto runtime = fw::build_application(std::move(builder), std::move(context));
  if (!runtime) {
    std::fprintf(stderr, "error while running Brivon E2E: %s\n", runtime.error().c_str());
    return 101;
  }
  (*runtime)->run();
}
