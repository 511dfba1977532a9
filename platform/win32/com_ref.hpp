#pragma once
// Ownership of the COM things the Windows layer's call chains make: an interface reference and a
// BSTR, each released exactly once whatever way out of the chain is taken.
#include <windows.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

#include "platform/win32/wide.hpp"

namespace brivon::platform::win32 {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T** put() { return &ptr_; }
  void** put_void() { return reinterpret_cast<void**>(&ptr_); }
  // Hands the reference on; this one then owns nothing.
  T* take() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(std::string_view text) : value_(SysAllocString(to_wide(text).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value_); }
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

}  // namespace brivon::platform::win32
