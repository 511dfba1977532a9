#pragma once
// Values fixed when the program is built (CMake cache variables of src/config/config.cmake),
// shared by the configuration, the page permissions, the reports and the update check.
#include <string_view>

namespace brivon::config {

inline constexpr std::string_view APP_VERSION = BRIVON_APP_VERSION;
// The maker's contact address, the target of the About panel's contact link.
inline constexpr std::string_view CONTACT_EMAIL = BRIVON_CONTACT_EMAIL;
// The maker's web host; the product page is https://<host>/software/brivon.
inline constexpr std::string_view WEB_HOST = BRIVON_WEB_HOST;

}  // namespace brivon::config
