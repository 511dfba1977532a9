// A program of its own for the single-instance test: the host with a single-instance callback.
// The first launch notes "ready" in <record>.ready from its set-up hook; a second launch hands
// its arguments over, and the first writes the folder and the arguments it got to <record>, one
// a line, and ends. Environment: BRIVON_TEST_IDENTIFIER, BRIVON_TEST_RECORD.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win32/framework/win32_app.hpp"
#include "platform/win32/wide.hpp"
#include "tests/framework/win32/fake_web_view.hpp"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

int main() {
  namespace fw = brivon::platform::framework;
  const std::wstring identifier = environment(L"BRIVON_TEST_IDENTIFIER");
  const std::filesystem::path record = environment(L"BRIVON_TEST_RECORD");
  if (identifier.empty() || record.empty()) return 2;

  fw::Builder builder;
  builder.single_instance = [record](fw::App& app, std::vector<std::string> args, std::string cwd) {
    std::ofstream out(record, std::ios::binary);
    out << cwd << '\n';
    for (const auto& arg : args) out << arg << '\n';
    out.close();
    app.exit(0);
  };
  builder.setup = [record](fw::App&) -> fw::FwStatus {
    auto ready = record;
    ready += ".ready";
    std::ofstream(ready, std::ios::binary | std::ios::app) << GetCurrentProcessId() << '\n';
    return {};
  };
  fw::ApplicationContext context;
  context.config.product_name = "Brivon";
  context.config.identifier = brivon::platform::win32::to_utf8(identifier);
  auto runtime = fw::win32::build_application_with(std::move(builder), std::move(context),
                                                   std::make_shared<brivon::testing::FakeWebViewFactory>());
  if (!runtime) {
    std::fprintf(stderr, "instance_app: %s\n", runtime.error().c_str());
    return 101;
  }
  (*runtime)->run();
}
