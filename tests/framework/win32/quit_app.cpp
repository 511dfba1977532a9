// A program of its own for the quit tests: the host whose set-up hook starts a thread that keeps
// running, writes a line to standard output without flushing it and asks to exit, with 0, or
// fails with "fail" as its argument. A static object says on standard output when its destructor
// runs, which must not happen at exit: the thread would still be running.
// With "reports" and the arguments of tests/framework/quit_program.hpp, the hook is that file's.
// Its session-end handler says so on standard output (left in the buffer as well).
// With "detach <mark file>" it loads brivon_framework_win32_detach_lock.dll from beside the
// program and starts that DLL's worker, makes the mark file and asks to exit with 0.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/framework/win32_app.hpp"
#include "tests/framework/quit_program.hpp"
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
  std::optional<brivon::testing::QuitRun> reports;
  if ((argc == 6 || (argc == 7 && std::strcmp(argv[6], "wait") == 0)) && std::strcmp(argv[1], "reports") == 0) {
    reports = brivon::testing::QuitRun{argv[2], std::strcmp(argv[3], "on") == 0, argv[4], argv[5], argc == 7};
  }
  std::optional<std::string> detach_mark;
  if (argc == 3 && std::strcmp(argv[1], "detach") == 0) detach_mark = argv[2];
  fw::Builder builder;
  builder.setup = [fail, reports, detach_mark](fw::App& app) -> fw::FwStatus {
    std::thread([] {
      for (;;) {
        beats.fetch_add(1);
        Sleep(1);
      }
    }).detach();
    std::fputs("quitting\n", stdout);  // left in the buffer: the exit must flush it
    if (fail) return std::unexpected("no settings");
    if (reports) return brivon::testing::quit_with_reports(app, *reports);
    if (detach_mark) {
      std::wstring own(MAX_PATH, L'\0');
      own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
      const auto dll = std::filesystem::path(own).parent_path() / L"brivon_framework_win32_detach_lock.dll";
      HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, 0);
      using StartFn = BOOL (*)();
      auto start = module ? reinterpret_cast<StartFn>(reinterpret_cast<void*>(GetProcAddress(module, "start_worker")))
                          : nullptr;
      if (!start || start() == FALSE) return std::unexpected("the detach-lock DLL did not start its worker");
      std::ofstream(*detach_mark) << "quit\n";
    }
    app.exit(0);
    return {};
  };
  builder.on_session_end = [](fw::App&) { std::fputs("the session ends\n", stdout); };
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
