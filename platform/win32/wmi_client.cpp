#include "platform/wmi_client.hpp"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <fmt/format.h>

#include <string>
#include <utility>

#include "platform/win32/com_ref.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/wmi_error_text.hpp"
#include "platform/win32/wmi_variant.hpp"

namespace brivon::platform {
namespace {

using win32::Bstr;
using win32::ComRef;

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

class ComRow final : public WmiRow {
 public:
  explicit ComRow(IWbemClassObject* object) : object_(object) {}

  WmiResult<std::string> text(std::string_view property) const override {
    return read(property, win32::variant_text);
  }
  WmiResult<bool> boolean(std::string_view property) const override {
    return read(property, win32::variant_boolean);
  }
  WmiResult<std::uint8_t> u8(std::string_view property) const override { return read(property, win32::variant_u8); }
  WmiResult<std::vector<std::uint8_t>> u8_list(std::string_view property) const override {
    return read(property, win32::variant_u8_list);
  }
  WmiResult<std::vector<std::uint16_t>> u16_list(std::string_view property) const override {
    return read(property, win32::variant_u16_list);
  }

 private:
  template <class Convert>
  auto read(std::string_view property, Convert convert) const -> decltype(convert(property, VARIANT{})) {
    Variant value;
    const std::wstring name = win32::to_wide(property);
    if (const HRESULT result = object_->Get(name.c_str(), 0, value.get(), nullptr, nullptr); FAILED(result)) {
      return std::unexpected(failed(fmt::format("IWbemClassObject::Get({})", property), result));
    }
    return convert(property, *value);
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
    ComRef<IWbemLocator> locator;
    if (const HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                                reinterpret_cast<void**>(locator.put()));
        FAILED(result)) {
      return std::unexpected(failed("CoCreateInstance(WbemLocator)", result));
    }
    ComRef<IWbemContext> context;
    if (const HRESULT result = CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                                                reinterpret_cast<void**>(context.put()));
        FAILED(result)) {
      return std::unexpected(failed("CoCreateInstance(WbemContext)", result));
    }
    const Bstr path(namespace_path);
    ComRef<IWbemServices> services;
    if (const HRESULT result = locator->ConnectServer(path.get(), nullptr, nullptr, nullptr,
                                                      WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, context.get(),
                                                      services.put());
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
    ComRef<IEnumWbemClassObject> rows;
    if (const HRESULT result = c.services->ExecQuery(language.get(), text.get(),
                                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, c.context,
                                                     rows.put());
        FAILED(result)) {
      return std::unexpected(failed("IWbemServices::ExecQuery", result));
    }
    for (;;) {
      ComRef<IWbemClassObject> row;
      ULONG returned = 0;
      const HRESULT result = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.put(), &returned);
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
    ComRef<IWbemClassObject> definition;
    if (const HRESULT result = c.services->GetObject(class_text.get(), 0, c.context, definition.put(), nullptr);
        FAILED(result)) {
      return std::unexpected(failed("IWbemServices::GetObject", result));
    }
    const std::wstring method = win32::to_wide(method_name);
    ComRef<IWbemClassObject> signature;
    if (const HRESULT result = definition->GetMethod(method.c_str(), 0, signature.put(), nullptr); FAILED(result)) {
      return std::unexpected(failed("IWbemClassObject::GetMethod", result));
    }
    if (signature.get() == nullptr) {
      return std::unexpected(WmiError{fmt::format("method {} takes no input", method_name), std::nullopt});
    }
    ComRef<IWbemClassObject> parameters;
    if (const HRESULT result = signature->SpawnInstance(0, parameters.put()); FAILED(result)) {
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
    ComRef<IWbemClassObject> output;
    if (const HRESULT result =
            c.services->ExecMethod(path.get(), method_text.get(), 0, c.context, parameters.get(), output.put(), nullptr);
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
    return win32::wmi_error_text(error, win32::wmi_message_module());
  }
};

}  // namespace

WmiClient& system_wmi_client() {
  static ComWmiClient instance;
  return instance;
}

}  // namespace brivon::platform
