#pragma once
// Telling the user why the program cannot go on, where the user of a program without a console
// sees it.
#include <string_view>

namespace brivon::platform::user_notice {

// Windows: a message box with `text`, which returns when the user has closed it. Linux: nothing
// (the program's standard error and its log file carry the text there). A process tells the user
// once: a failure that leads to a fatal error (the missing WebView2 runtime, then the start that
// fails with it) is one notice, not two.
void tell_failure(std::string_view text);

}  // namespace brivon::platform::user_notice
