// The quit tests' program on the GTK framework: no windows, no tray icon, only the set-up hook of
// tests/framework/quit_program.hpp, with its arguments. It needs a display (the tests start an
// X server of their own). Its session-end handler says so on standard output.
#include <cstdio>
#include <memory>

#include "platform/framework/framework.hpp"
#include "tests/framework/quit_program.hpp"

int main(int argc, char** argv) {
  namespace fw = brivon::platform::framework;
  if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "wait")) {
    std::fputs("usage: quit_app <dsn> <on|off> <none|brief|forever> <mark file> [wait]\n", stderr);
    return 2;
  }
  const brivon::testing::QuitRun run{argv[1], std::string_view(argv[2]) == "on", argv[3], argv[4], argc == 6};
  fw::Builder builder;
  builder.setup = [run](fw::App& app) { return brivon::testing::quit_with_reports(app, run); };
  builder.on_session_end = [](fw::App&) { std::fputs("the session ends\n", stdout); };
  fw::ApplicationContext context;
  context.config.product_name = "Brivon";
  context.config.identifier = "com.kelpwork.brivon.quit-test";
  auto runtime = fw::build_application(std::move(builder), std::move(context));
  if (!runtime) {
    std::fprintf(stderr, "quit_app: %s\n", runtime.error().c_str());
    return 2;
  }
  (*runtime)->run();
}
