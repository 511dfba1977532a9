#include "platform/wmi_client.hpp"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/system_error.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/wmi_variant.hpp"

namespace brivon::platform {
namespace {

// Releases a COM interface exactly once.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T** out() { return &pointer_; }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  T* take() { return std::exchange(pointer_, nullptr); }

 private:
  T* pointer_ = nullptr;
};

// A BSTR freed exactly once.
class Bstr {
 public:
  explicit Bstr(std::string_view text) : value_(SysAllocString(win32::to_wide(text).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value_); }
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

// A VARIANT cleared exactly once.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

WmiError failed(std::string_view call, HRESULT result) {
  return WmiError{std::string(call), static_cast<std::uint32_t>(result)};
}

// The connection behind a WmiConnection handle.
struct Connection {
  IWbemServices* services;
  IWbemContext* context;
};

Connection& connection_of(WmiConnection connection) {
  return *reinterpret_cast<Connection*>(connection.handle);
}

// A signed or unsigned integer of any width, as WMI hands out its integer properties (uint16
// arrays, for example, come as VT_I4 elements).
std::optional<long long> integer_of(VARTYPE type, const void* data) {
  switch (type) {
    case VT_I1: return *static_cast<const signed char*>(data);
    case VT_UI1: return *static_cast<const unsigned char*>(data);
    case VT_I2: return *static_cast<const short*>(data);
    case VT_UI2: return *static_cast<const unsigned short*>(data);
    case VT_I4: return *static_cast<const long*>(data);
    case VT_UI4: return *static_cast<const unsigned long*>(data);
    case VT_INT: return *static_cast<const int*>(data);
    case VT_UINT: return *static_cast<const unsigned int*>(data);
    case VT_I8: return *static_cast<const long long*>(data);
    case VT_UI8: {
      const auto value = *static_cast<const unsigned long long*>(data);
      if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
      return static_cast<long long>(value);
    }
    default: return std::nullopt;
  }
}

std::size_t element_size(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

class ComRow final : public WmiRow {
 public:
  explicit ComRow(IWbemClassObject* object) : object_(object) {}

  WmiResult<std::string> text(std::string_view property) const override {
    Variant value;
    if (auto got = get(property, value); !got) return std::unexpected(got.error());
    if ((*value).vt != VT_BSTR) return std::unexpected(mismatch(property, *value));
    const BSTR text = (*value).bstrVal;
    return win32::to_utf8(std::wstring_view(text, SysStringLen(text)));
  }

  WmiResult<bool> boolean(std::string_view property) const override {
    Variant value;
    if (auto got = get(property, value); !got) return std::unexpected(got.error());
    if ((*value).vt != VT_BOOL) return std::unexpected(mismatch(property, *value));
    return (*value).boolVal != VARIANT_FALSE;
  }

  WmiResult<std::uint8_t> u8(std::string_view property) const override {
    Variant value;
    if (auto got = get(property, value); !got) return std::unexpected(got.error());
    const VARIANT& v = *value;
    if ((v.vt & VT_ARRAY) != 0 || (v.vt & VT_BYREF) != 0) return std::unexpected(mismatch(property, v));
    const auto number = integer_of(v.vt, &v.llVal);
    if (!number || *number < 0 || *number > 255) return std::unexpected(mismatch(property, v));
    return static_cast<std::uint8_t>(*number);
  }

  WmiResult<std::vector<std::uint8_t>> u8_list(std::string_view property) const override {
    return list<std::uint8_t>(property);
  }

  WmiResult<std::vector<std::uint16_t>> u16_list(std::string_view property) const override {
    return list<std::uint16_t>(property);
  }

 private:
  WmiStatus get(std::string_view property, Variant& value) const {
    const std::wstring name = win32::to_wide(property);
    const HRESULT result = object_->Get(name.c_str(), 0, value.get(), nullptr, nullptr);
    if (FAILED(result)) return std::unexpected(failed(fmt::format("IWbemClassObject::Get({})", property), result));
    if ((*value).vt == VT_NULL || (*value).vt == VT_EMPTY) {
      return std::unexpected(WmiError{fmt::format("property {} is null", property), std::nullopt});
    }
    return {};
  }

  static WmiError mismatch(std::string_view property, const VARIANT& value) {
    return WmiError{fmt::format("property {} has an unexpected type (variant type 0x{:04X})", property,
                                static_cast<unsigned>(value.vt)),
                    std::nullopt};
  }

  template <class T>
  WmiResult<std::vector<T>> list(std::string_view property) const {
    Variant value;
    if (auto got = get(property, value); !got) return std::unexpected(got.error());
    const VARIANT& v = *value;
    const VARTYPE element = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    if ((v.vt & VT_ARRAY) == 0 || (v.vt & VT_BYREF) != 0 || element_size(element) == 0 || v.parray == nullptr ||
        SafeArrayGetDim(v.parray) != 1 || SafeArrayGetElemsize(v.parray) != element_size(element)) {
      return std::unexpected(mismatch(property, v));
    }
    LONG lower = 0;
    LONG upper = -1;
    if (HRESULT result = SafeArrayGetLBound(v.parray, 1, &lower); FAILED(result)) {
      return std::unexpected(failed("SafeArrayGetLBound", result));
    }
    if (HRESULT result = SafeArrayGetUBound(v.parray, 1, &upper); FAILED(result)) {
      return std::unexpected(failed("SafeArrayGetUBound", result));
    }
    void* data = nullptr;
    if (HRESULT result = SafeArrayAccessData(v.parray, &data); FAILED(result)) {
      return std::unexpected(failed("SafeArrayAccessData", result));
    }
    std::vector<T> out;
    bool fits = true;
    const std::size_t size = element_size(element);
    for (LONG i = 0; i < upper - lower + 1; ++i) {
      const auto number = integer_of(element, static_cast<const unsigned char*>(data) + static_cast<std::size_t>(i) * size);
      if (!number || *number < 0 || *number > static_cast<long long>(std::numeric_limits<T>::max())) {
        fits = false;
        break;
      }
      out.push_back(static_cast<T>(*number));
    }
    SafeArrayUnaccessData(v.parray);
    if (!fits) {
      return std::unexpected(WmiError{fmt::format("property {} holds a value out of range", property), std::nullopt});
    }
    return out;
  }

  IWbemClassObject* object_;
};

class ComWmiClient final : public WmiClient {
 public:
  WmiStatus initialize() override {
    if (const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED); FAILED(result)) {
      return std::unexpected(failed("CoInitializeEx", result));
    }
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Set once per process: every later request finds it set.
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
      return std::unexpected(failed("CoInitializeSecurity", security));
    }
    return {};
  }

  WmiResult<WmiConnection> connect(std::string_view namespace_path) override {
    Com<IWbemLocator> locator;
    if (const HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                                reinterpret_cast<void**>(locator.out()));
        FAILED(result)) {
      return std::unexpected(failed("CoCreateInstance(WbemLocator)", result));
    }
    Com<IWbemContext> context;
    if (const HRESULT result = CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                                                reinterpret_cast<void**>(context.out()));
        FAILED(result)) {
      return std::unexpected(failed("CoCreateInstance(WbemContext)", result));
    }
    const Bstr path(namespace_path);
    Com<IWbemServices> services;
    if (const HRESULT result = locator->ConnectServer(path.get(), nullptr, nullptr, nullptr,
                                                      WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, context.get(),
                                                      services.out());
        FAILED(result)) {
      return std::unexpected(failed("IWbemLocator::ConnectServer", result));
    }
    if (const HRESULT result =
            CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        FAILED(result)) {
      return std::unexpected(failed("CoSetProxyBlanket", result));
    }
    auto* connection = new Connection{services.take(), context.take()};
    return WmiConnection{reinterpret_cast<std::uintptr_t>(connection)};
  }

  WmiStatus query(WmiConnection connection, std::string_view wql, const WmiRowVisitor& visit) override {
    Connection& c = connection_of(connection);
    const Bstr language("WQL");
    const Bstr text(wql);
    Com<IEnumWbemClassObject> rows;
    if (const HRESULT result = c.services->ExecQuery(language.get(), text.get(),
                                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, c.context,
                                                     rows.out());
        FAILED(result)) {
      return std::unexpected(failed("IWbemServices::ExecQuery", result));
    }
    for (;;) {
      Com<IWbemClassObject> row;
      ULONG returned = 0;
      const HRESULT result = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.out(), &returned);
      if (FAILED(result)) {
        return std::unexpected(failed("IEnumWbemClassObject::Next", result));
      }
      if (returned == 0) {
        return {};
      }
      if (auto visited = visit(ComRow(row.get())); !visited) {
        return visited;
      }
    }
  }

  WmiStatus exec_method(WmiConnection connection, std::string_view class_name, std::string_view method_name,
                        std::string_view object_path, std::span<const WmiInputField> input) override {
    Connection& c = connection_of(connection);
    const Bstr class_text(class_name);
    Com<IWbemClassObject> definition;
    if (const HRESULT result = c.services->GetObject(class_text.get(), 0, c.context, definition.out(), nullptr);
        FAILED(result)) {
      return std::unexpected(failed("IWbemServices::GetObject", result));
    }
    const std::wstring method = win32::to_wide(method_name);
    Com<IWbemClassObject> signature;
    if (const HRESULT result = definition->GetMethod(method.c_str(), 0, signature.out(), nullptr); FAILED(result)) {
      return std::unexpected(failed("IWbemClassObject::GetMethod", result));
    }
    if (signature.get() == nullptr) {
      return std::unexpected(WmiError{fmt::format("method {} takes no input", method_name), std::nullopt});
    }
    Com<IWbemClassObject> parameters;
    if (const HRESULT result = signature->SpawnInstance(0, parameters.out()); FAILED(result)) {
      return std::unexpected(failed("IWbemClassObject::SpawnInstance", result));
    }
    for (const WmiInputField& field : input) {
      Variant value;
      *value.get() = win32::wmi_input_variant(field);
      const std::wstring name = win32::to_wide(field.name);
      if (const HRESULT result = parameters->Put(name.c_str(), 0, value.get(), 0); FAILED(result)) {
        return std::unexpected(failed(fmt::format("IWbemClassObject::Put({})", field.name), result));
      }
    }
    const Bstr path(object_path);
    const Bstr method_text(method_name);
    Com<IWbemClassObject> output;
    if (const HRESULT result =
            c.services->ExecMethod(path.get(), method_text.get(), 0, c.context, parameters.get(), output.out(), nullptr);
        FAILED(result)) {
      return std::unexpected(failed("IWbemServices::ExecMethod", result));
    }
    return {};
  }

  void release(WmiConnection connection) override {
    auto* c = reinterpret_cast<Connection*>(connection.handle);
    if (c == nullptr) return;
    c->services->Release();
    c->context->Release();
    delete c;
  }

  std::string error_text(const WmiError& error) const override {
    if (!error.hresult) {
      return error.what;
    }
    if (const auto message = system_error::windows_message(*error.hresult)) {
      return fmt::format("{}: {} (0x{:08X})", error.what, *message, *error.hresult);
    }
    return fmt::format("{}: 0x{:08X}", error.what, *error.hresult);
  }
};

}  // namespace

WmiClient& system_wmi_client() {
  static ComWmiClient instance;
  return instance;
}

}  // namespace brivon::platform
