// The three queries of the WMI back end, twice: through the program's WMI client with the back
// end's own row readers (what the program reads), and as plain COM calls that print the VARIANT
// and CIM type of every property of every row (what WMI hands out, which the client converts).
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/wmi_client.hpp"
#include "platform/win32/com_ref.hpp"
#include "platform/win32/wide.hpp"
#include "src/monitor/wmi.hpp"
#include "tests/smoke/program/smoke.hpp"

namespace brivon::smoke {
namespace {

using platform::win32::Bstr;
using platform::win32::ComRef;

namespace wmi = monitor::wmi;

// A row of WMI waits at most this long in the plain COM queries; the client's own queries wait
// as the program does, bounded only by the section's time.
constexpr LONG ROW_TIMEOUT_MS = 10'000;

std::string join(const std::vector<std::uint8_t>& values) {
  std::string out;
  for (const std::uint8_t value : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(value);
  }
  return out;
}

using RowDescriber = std::function<platform::WmiResult<std::string>(const platform::WmiRow&)>;

struct Query {
  std::string_view class_name;
  std::string_view wql;
  std::vector<std::string_view> properties;
  // Only built-in panels have this class: a machine without one answers WBEM_E_NOT_SUPPORTED.
  bool panel_class;
  RowDescriber describe;
};

platform::WmiResult<std::string> describe_brightness(const platform::WmiRow& row) {
  auto record = wmi::read_wmi_brightness_row(row);
  if (!record) return std::unexpected(std::move(record.error()));
  return fmt::format("InstanceName \"{}\", Active {}, CurrentBrightness {}, Level ({} levels) {}",
                     record->instance_name, record->active, record->current_brightness, record->level.size(),
                     join(record->level));
}

platform::WmiResult<std::string> describe_monitor_id(const platform::WmiRow& row) {
  auto record = wmi::read_wmi_monitor_id_row(row);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto name = wmi::decode_user_friendly_name(record->user_friendly_name);
  return fmt::format("InstanceName \"{}\", Active {}, UserFriendlyName {} code units, {}", record->instance_name,
                     record->active, record->user_friendly_name.size(),
                     name ? fmt::format("\"{}\"", *name) : std::string("no name"));
}

platform::WmiResult<std::string> describe_methods(const platform::WmiRow& row) {
  auto record = wmi::read_wmi_brightness_methods_row(row);
  if (!record) return std::unexpected(std::move(record.error()));
  return fmt::format("__Path \"{}\", InstanceName \"{}\"", record->path, record->instance_name);
}

const Query QUERIES[] = {
    {"WmiMonitorBrightness", wmi::BRIGHTNESS_QUERY, {"InstanceName", "Active", "CurrentBrightness", "Level"}, true,
     &describe_brightness},
    {"WmiMonitorID", wmi::MONITOR_ID_QUERY, {"InstanceName", "Active", "UserFriendlyName"}, false,
     &describe_monitor_id},
    {"WmiMonitorBrightnessMethods", wmi::METHODS_QUERY, {"__Path", "InstanceName"}, true, &describe_methods},
};

bool no_panel(const Query& query, std::optional<std::uint32_t> hresult) {
  return query.panel_class && hresult == static_cast<std::uint32_t>(WBEM_E_NOT_SUPPORTED);
}

std::string variant_type_name(VARTYPE type) {
  std::string out;
  if ((type & VT_ARRAY) != 0) out += "VT_ARRAY|";
  if ((type & VT_BYREF) != 0) out += "VT_BYREF|";
  if ((type & VT_VECTOR) != 0) out += "VT_VECTOR|";
  switch (type & VT_TYPEMASK) {
    case VT_EMPTY: out += "VT_EMPTY"; break;
    case VT_NULL: out += "VT_NULL"; break;
    case VT_I2: out += "VT_I2"; break;
    case VT_I4: out += "VT_I4"; break;
    case VT_R4: out += "VT_R4"; break;
    case VT_R8: out += "VT_R8"; break;
    case VT_CY: out += "VT_CY"; break;
    case VT_DATE: out += "VT_DATE"; break;
    case VT_BSTR: out += "VT_BSTR"; break;
    case VT_DISPATCH: out += "VT_DISPATCH"; break;
    case VT_ERROR: out += "VT_ERROR"; break;
    case VT_BOOL: out += "VT_BOOL"; break;
    case VT_VARIANT: out += "VT_VARIANT"; break;
    case VT_UNKNOWN: out += "VT_UNKNOWN"; break;
    case VT_DECIMAL: out += "VT_DECIMAL"; break;
    case VT_I1: out += "VT_I1"; break;
    case VT_UI1: out += "VT_UI1"; break;
    case VT_UI2: out += "VT_UI2"; break;
    case VT_UI4: out += "VT_UI4"; break;
    case VT_I8: out += "VT_I8"; break;
    case VT_UI8: out += "VT_UI8"; break;
    case VT_INT: out += "VT_INT"; break;
    case VT_UINT: out += "VT_UINT"; break;
    default: out += fmt::format("VT_{}", type & VT_TYPEMASK); break;
  }
  return fmt::format("{} (0x{:04X})", out, static_cast<unsigned>(type));
}

std::string cim_type_name(CIMTYPE type) {
  std::string out;
  switch (type & ~CIM_FLAG_ARRAY) {
    case CIM_SINT8: out = "CIM_SINT8"; break;
    case CIM_UINT8: out = "CIM_UINT8"; break;
    case CIM_SINT16: out = "CIM_SINT16"; break;
    case CIM_UINT16: out = "CIM_UINT16"; break;
    case CIM_SINT32: out = "CIM_SINT32"; break;
    case CIM_UINT32: out = "CIM_UINT32"; break;
    case CIM_SINT64: out = "CIM_SINT64"; break;
    case CIM_UINT64: out = "CIM_UINT64"; break;
    case CIM_REAL32: out = "CIM_REAL32"; break;
    case CIM_REAL64: out = "CIM_REAL64"; break;
    case CIM_BOOLEAN: out = "CIM_BOOLEAN"; break;
    case CIM_STRING: out = "CIM_STRING"; break;
    case CIM_DATETIME: out = "CIM_DATETIME"; break;
    case CIM_REFERENCE: out = "CIM_REFERENCE"; break;
    case CIM_CHAR16: out = "CIM_CHAR16"; break;
    case CIM_OBJECT: out = "CIM_OBJECT"; break;
    default: out = fmt::format("CIM {}", type & ~CIM_FLAG_ARRAY); break;
  }
  if ((type & CIM_FLAG_ARRAY) != 0) out += "|CIM_FLAG_ARRAY";
  return out;
}

// The shape of a SAFEARRAY: its dimensions and, per dimension, its element count.
std::string array_shape(const VARIANT& value) {
  if ((value.vt & VT_ARRAY) == 0 || (value.vt & VT_BYREF) != 0 || value.parray == nullptr) return {};
  const UINT dimensions = SafeArrayGetDim(value.parray);
  std::string counts;
  for (UINT dimension = 1; dimension <= dimensions; ++dimension) {
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, dimension, &lower)) ||
        FAILED(SafeArrayGetUBound(value.parray, dimension, &upper))) {
      return fmt::format(", {}-D", dimensions);
    }
    counts += fmt::format("{}{}", counts.empty() ? "" : " x ", upper - lower + 1);
  }
  return fmt::format(", {}-D, {} elements of {} bytes", dimensions, counts, SafeArrayGetElemsize(value.parray));
}

std::string com_error(platform::WmiClient& client, std::string_view call, HRESULT hr) {
  return client.error_text(platform::WmiError{std::string(call), static_cast<std::uint32_t>(hr)});
}

void query_through_client(Checks& checks, platform::WmiClient& client, platform::WmiConnection connection,
                          const Query& query) {
  const std::string check = fmt::format("{} through the WMI client", query.class_name);
  std::vector<std::string> rows;
  const auto status = client.query(connection, query.wql, [&](const platform::WmiRow& row) -> platform::WmiStatus {
    auto described = query.describe(row);
    if (!described) return std::unexpected(std::move(described.error()));
    rows.push_back(std::move(*described));
    return {};
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    checks.info(fmt::format("row {}: {}", i + 1, rows[i]));
  }
  if (!status) {
    if (no_panel(query, status.error().hresult)) {
      checks.pass(check, "WBEM_E_NOT_SUPPORTED: no brightness provider, so no built-in panel");
    } else {
      checks.fail(check, client.error_text(status.error()));
    }
    return;
  }
  checks.pass(check, fmt::format("{} row(s) read", rows.size()));
}

void query_variant_types(Checks& checks, platform::WmiClient& client, IWbemServices* services, const Query& query) {
  const std::string check = fmt::format("{} VARIANT types", query.class_name);
  const Bstr language("WQL");
  const Bstr text(query.wql);
  ComRef<IEnumWbemClassObject> rows;
  if (const HRESULT hr = services->ExecQuery(language.get(), text.get(),
                                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                             rows.put());
      FAILED(hr)) {
    if (no_panel(query, static_cast<std::uint32_t>(hr))) {
      checks.pass(check, "WBEM_E_NOT_SUPPORTED: no brightness provider, so no built-in panel");
    } else {
      checks.fail(check, com_error(client, "IWbemServices::ExecQuery", hr));
    }
    return;
  }
  std::size_t count = 0;
  // A property that cannot be read is shown in its row and fails the check, after every row.
  std::string first_error;
  for (;;) {
    ComRef<IWbemClassObject> row;
    ULONG returned = 0;
    const HRESULT hr = rows->Next(ROW_TIMEOUT_MS, 1, row.put(), &returned);
    if (hr == WBEM_S_TIMEDOUT) {
      checks.fail(check, fmt::format("no row within {} ms after {} row(s)", ROW_TIMEOUT_MS, count));
      return;
    }
    if (FAILED(hr)) {
      if (no_panel(query, static_cast<std::uint32_t>(hr))) {
        checks.pass(check, "WBEM_E_NOT_SUPPORTED: no brightness provider, so no built-in panel");
      } else {
        checks.fail(check, com_error(client, "IEnumWbemClassObject::Next", hr));
      }
      return;
    }
    if (returned == 0) break;
    ++count;
    std::string types;
    for (const std::string_view property : query.properties) {
      const std::wstring name = platform::win32::to_wide(property);
      VARIANT value;
      VariantInit(&value);
      CIMTYPE cim_type = 0;
      const HRESULT got = row->Get(name.c_str(), 0, &value, &cim_type, nullptr);
      if (FAILED(got)) {
        const std::string error = com_error(client, fmt::format("IWbemClassObject::Get({})", property), got);
        types += fmt::format("{}{} not read", types.empty() ? "" : "; ", property);
        if (first_error.empty()) first_error = fmt::format("row {}: {}", count, error);
        continue;
      }
      types += fmt::format("{}{} {}{}, {}", types.empty() ? "" : "; ", property, variant_type_name(value.vt),
                           array_shape(value), cim_type_name(cim_type));
      VariantClear(&value);
    }
    checks.info(fmt::format("row {}: {}", count, types));
  }
  if (!first_error.empty()) {
    checks.fail(check, first_error);
    return;
  }
  checks.pass(check, fmt::format("{} row(s)", count));
}

}  // namespace

void check_wmi_queries(Checks& checks) {
  platform::WmiClient& client = platform::system_wmi_client();
  if (auto initialized = client.initialize(); !initialized) {
    checks.fail("initialize COM", client.error_text(initialized.error()));
    return;
  }
  checks.pass("initialize COM", "multithreaded apartment, process security set");

  auto connection = client.connect(wmi::WMI_NAMESPACE);
  if (!connection) {
    checks.fail("connect to ROOT\\WMI through the WMI client", client.error_text(connection.error()));
  } else {
    checks.pass("connect to ROOT\\WMI through the WMI client");
    for (const Query& query : QUERIES) query_through_client(checks, client, *connection, query);
    client.release(*connection);
  }

  ComRef<IWbemLocator> locator;
  if (const HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                          locator.put_void());
      FAILED(hr)) {
    checks.fail("connect to ROOT\\WMI for the VARIANT types", com_error(client, "CoCreateInstance(WbemLocator)", hr));
    return;
  }
  const Bstr path(wmi::WMI_NAMESPACE);
  ComRef<IWbemServices> services;
  if (const HRESULT hr = locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                                nullptr, nullptr, services.put());
      FAILED(hr)) {
    checks.fail("connect to ROOT\\WMI for the VARIANT types", com_error(client, "IWbemLocator::ConnectServer", hr));
    return;
  }
  if (const HRESULT hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
      FAILED(hr)) {
    checks.fail("connect to ROOT\\WMI for the VARIANT types", com_error(client, "CoSetProxyBlanket", hr));
    return;
  }
  for (const Query& query : QUERIES) query_variant_types(checks, client, services.get(), query);
}

}  // namespace brivon::smoke
