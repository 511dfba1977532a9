// The Windows window framework (Win32 windows with WebView2) is not part of this build yet; the
// program still links and reports why it cannot start.
#include "platform/framework/framework.hpp"

namespace brivon::platform::framework {

FwResult<std::unique_ptr<Runtime>> build_application(Builder, ApplicationContext) {
  return std::unexpected(std::string("the Windows window framework is not available in this build"));
}

}  // namespace brivon::platform::framework
