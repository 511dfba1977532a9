#pragma once
// How the Windows file layer classes a system error code (platform/files.hpp).
#include <windows.h>

#include "platform/files.hpp"

namespace brivon::platform::files {

[[nodiscard]] FileError file_error_from(DWORD code, FileError::Form form = FileError::Form::Os);

}  // namespace brivon::platform::files
