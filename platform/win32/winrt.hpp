#pragma once
// The few Windows Runtime helpers the toast code needs besides ComRef: an owned HSTRING and the
// thread's Windows Runtime scope. MinGW has no C++/WinRT, so these stand in.
#include <windows.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <string>
#include <string_view>

#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {

class HString {
 public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (value_ != nullptr) WindowsDeleteString(value_);
  }
  HRESULT assign(std::string_view text) {
    const std::wstring wide = to_wide(text);
    return WindowsCreateString(wide.c_str(), static_cast<UINT32>(wide.size()), &value_);
  }
  HSTRING get() const { return value_; }
  HSTRING* put() { return &value_; }
  std::string text() const {
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(value_, &length);
    return to_utf8(std::wstring_view(raw, length));
  }

 private:
  HSTRING value_ = nullptr;
};

// Declared before every object of a chain, so it ends the Windows Runtime last.
class RuntimeScope {
 public:
  RuntimeScope() = default;
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  ~RuntimeScope() {
    if (initialised_) RoUninitialize();
  }
  // S_FALSE (already initialised on this thread) counts as success and is balanced too.
  HRESULT initialise() {
    const HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
    initialised_ = SUCCEEDED(hr);
    return hr;
  }

 private:
  bool initialised_ = false;
};

}  // namespace brivon::platform::win32
