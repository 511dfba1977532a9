// A program of its own for the quit test: the host whose set-up hook starts a thread that keeps
// running, writes a line to standard output without flushing it and asks to exit, with 0, or
// fails with "fail" as its argument. A static object says on standard output when its destructor
// runs, which must not happen at exit: the thread would still be running.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/win32/framework/win32_app.hpp"
#include "tests/framework/win32/fake_web_view.hpp"

namespace {

std::atomic<unsigned long> beats{0};

struct Witness {
  ~Witness() {
    std::fputs("static destructors ran\n", stdout);
    std::fflush(stdout);
  }
} witness;

}  // namespace

int main(int argc, char** argv) {
  namespace fw = brivon::platform::framework;
  const bool fail = argc > 1 && std::strcmp(argv[1], "fail") == 0;
  fw::Builder builder;
  builder.setup = [fail](fw::App& app) -> fw::FwStatus {
    std::thread([] {
      for (;;) {
        beats.fetch_add(1);
        Sleep(1);
      }
    }).detach();
    std::fputs("quitting\n", stdout);  // left in the buffer: the exit must flush it
    if (fail) return std::unexpected("no settings");
    app.exit(0);
    return {};
  };
  fw::ApplicationContext context;
  context.config.product_name = "Brivon";
  context.config.identifier = "com.kelpwork.brivon.quit-test";
  auto runtime = fw::win32::build_application_with(std::move(builder), std::move(context),
                                                   std::make_shared<brivon::testing::FakeWebViewFactory>());
  if (!runtime) {
    std::fprintf(stderr, "quit_app: %s\n", runtime.error().c_str());
    return 2;
  }
  (*runtime)->run();
}
