#pragma once
// brivon_smoke: one run on a real Windows machine through the program's own Windows layers (the
// display configuration, the WMI client, the toast and the WebView2 runtime lookup), each check
// printed as "pass" or "fail" with the system's error text. Checks are grouped in sections; each
// section runs on a thread of its own, bounded in time by the runner.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace brivon::smoke {

struct Tally {
  int passed = 0;
  int failed = 0;
};

// The checks of one section. Lines are printed at once; once the runner has closed the section
// (it finished, or its time ran out), later lines of a section that is still stuck are dropped.
class Checks {
 public:
  void pass(std::string_view check, std::string_view detail = {});
  void fail(std::string_view check, std::string_view error);
  // An indented line of facts that is neither pass nor fail.
  void info(std::string_view text);
  [[nodiscard]] Tally close();

 private:
  void print(std::string_view mark, std::string_view check, std::string_view detail);

  std::mutex mutex_;
  bool closed_ = false;
  Tally tally_;
};

// Writes one line to standard output and flushes it, so that a run that stops still shows how
// far it got.
void print_line(std::string_view text);

// The sections, in the order they run.
void check_ddc_monitors(Checks& checks);
void check_wmi_queries(Checks& checks);
void check_toast(Checks& checks);
void check_webview2(Checks& checks);

// The text of a failed Windows call: the system's message and the code.
[[nodiscard]] std::string hresult_text(std::uint32_t hresult);

}  // namespace brivon::smoke
