#pragma once
// The little COM the WebView2 adapter needs: an owning interface pointer, strings the callee
// allocated with CoTaskMemAlloc, and handler objects made from a function. Interface types carry
// their IID as `T::iid` (see abi.hpp).
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace brivon::platform::framework::win32::webview2 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference of its own to `raw` (a borrowed pointer, as a callback's argument).
  explicit ComPtr(T* raw) : raw_(raw) {
    if (raw_) raw_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.raw_) {}
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a pointer that already carries a reference for us (a method's out-parameter).
  static ComPtr adopt(T* raw) {
    ComPtr out;
    out.raw_ = raw;
    return out;
  }

  void reset() {
    if (T* old = std::exchange(raw_, nullptr)) old->Release();
  }
  // For an out-parameter: drops what is held and lets the callee fill it.
  T** put() {
    reset();
    return &raw_;
  }
  [[nodiscard]] T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  T& operator*() const { return *raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  template <class U>
  [[nodiscard]] ComPtr<U> query() const {
    ComPtr<U> out;
    if (raw_) {
      void* found = nullptr;
      if (SUCCEEDED(raw_->QueryInterface(U::iid, &found))) out = ComPtr<U>::adopt(static_cast<U*>(found));
    }
    return out;
  }

 private:
  T* raw_ = nullptr;
};

// Takes over a string the callee allocated and frees it.
inline std::wstring take_string(LPWSTR raw) {
  std::wstring out = raw ? std::wstring(raw) : std::wstring();
  if (raw) CoTaskMemFree(raw);
  return out;
}

// A copy the caller frees with CoTaskMemFree, as COM out-parameters are handed over.
inline LPWSTR co_task_copy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
  }
  return out;
}

inline std::string hresult_text(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

// The IID an interface is asked for by: its own declaration's.
template <class Interface>
struct DeclaredIid {
  static constexpr GUID iid = Interface::iid;
};

// A reference-counted object that answers QueryInterface for IUnknown and for its interfaces,
// each known by `IidOf<Interface>::iid` (a test's fake takes its IIDs from elsewhere).
template <template <class> class IidOf, class Primary, class... More>
class BasicComObject : public Primary, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Primary*>(this);
    } else {
      find<Primary, More...>(riid, out);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  BasicComObject() = default;
  virtual ~BasicComObject() = default;

 private:
  // An interface answers for itself and for each interface it extends.
  template <class First, class... Rest>
  void find(REFIID riid, void** out) {
    if (answers<First>(riid)) {
      *out = static_cast<First*>(this);
      return;
    }
    if constexpr (sizeof...(Rest) > 0) find<Rest...>(riid, out);
  }
  template <class Interface>
  static bool answers(REFIID riid) {
    if (IsEqualIID(riid, IidOf<Interface>::iid)) return true;
    if constexpr (requires { typename Interface::parent; }) {
      return answers<typename Interface::parent>(riid);
    } else {
      return false;
    }
  }
  std::atomic<ULONG> references_{1};
};

template <class Primary, class... More>
using ComObject = BasicComObject<DeclaredIid, Primary, More...>;

// Allocates a COM object with its first reference owned by the answer.
template <class T, class... Args>
ComPtr<T> make_com(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

namespace detail {
template <class Method>
struct InvokeOf;
template <class C, class... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  template <class Interface, class F>
  class Handler final : public ComObject<Interface> {
   public:
    explicit Handler(F function) : function_(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
      // Nothing may unwind into the caller's frames.
      try {
        return function_(args...);
      } catch (...) {
        return E_FAIL;
      }
    }

   private:
    F function_;
  };
};
}  // namespace detail

// A handler object (an interface whose one method is Invoke) that calls `function` with
// Invoke's arguments; the function answers the HRESULT.
template <class Interface, class F>
ComPtr<Interface> make_handler(F function) {
  using Impl = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template Handler<Interface, F>;
  return ComPtr<Interface>::adopt(new Impl(std::move(function)));
}

}  // namespace brivon::platform::framework::win32::webview2
