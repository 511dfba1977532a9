#pragma once
// A small WMI client: COM initialisation, a connection to a namespace, WQL queries read row by row
// and property by property, and method calls. Every operation answers its value or a WmiError,
// whose text (error_text) is the client's own.
//
// Windows forwards to COM and WMI; Linux answers from the simulated display hardware; tests script
// any answer with a fake.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivon::platform {

// What failed and, for a failed COM or WMI call, its HRESULT.
struct WmiError {
  std::string what;
  std::optional<std::uint32_t> hresult;
  // A row getter found the property, holding null: the one failure a reader may take for "no value".
  bool null_property = false;
};

template <class T>
using WmiResult = std::expected<T, WmiError>;
using WmiStatus = std::expected<void, WmiError>;

// A connection to one namespace: a handle that stays valid until release().
struct WmiConnection {
  std::uintptr_t handle = 0;
};

// One row of a query, read by property name. Every getter is strict: a missing or null property,
// or a value that does not convert to the asked type without loss, is an error (a null one marked
// as such in the error).
class WmiRow {
 public:
  virtual ~WmiRow() = default;
  [[nodiscard]] virtual WmiResult<std::string> text(std::string_view property) const = 0;
  [[nodiscard]] virtual WmiResult<bool> boolean(std::string_view property) const = 0;
  [[nodiscard]] virtual WmiResult<std::uint8_t> u8(std::string_view property) const = 0;
  [[nodiscard]] virtual WmiResult<std::vector<std::uint8_t>> u8_list(std::string_view property) const = 0;
  // Arrays of UTF-16 code units, whatever integer element type the system keeps them in.
  [[nodiscard]] virtual WmiResult<std::vector<std::uint16_t>> u16_list(std::string_view property) const = 0;
};

// Called once per row, in the order the system returns them; an error stops the query.
using WmiRowVisitor = std::function<WmiStatus(const WmiRow& row)>;

// One named input parameter of a method call, with its exact type.
struct WmiInputField {
  std::string name;
  std::variant<std::uint32_t, std::uint8_t> value;
};

class WmiClient {
 public:
  virtual ~WmiClient() = default;

  // Initialises COM on the calling thread for the multithreaded apartment and sets the process's
  // COM security (already set counts as success).
  [[nodiscard]] virtual WmiStatus initialize() = 0;
  // Connects to a namespace of the local computer with the user's own credentials.
  [[nodiscard]] virtual WmiResult<WmiConnection> connect(std::string_view namespace_path) = 0;
  // Runs a WQL query, forward-only, fetching rows one at a time without a time limit.
  [[nodiscard]] virtual WmiStatus query(WmiConnection connection, std::string_view wql,
                                        const WmiRowVisitor& visit) = 0;
  // Calls a method of a class on an object path with the given input parameters; the output
  // parameters are dropped unread.
  [[nodiscard]] virtual WmiStatus exec_method(WmiConnection connection, std::string_view class_name,
                                              std::string_view method_name, std::string_view object_path,
                                              std::span<const WmiInputField> input) = 0;
  virtual void release(WmiConnection connection) = 0;
  [[nodiscard]] virtual std::string error_text(const WmiError& error) const = 0;
};

// The process's instance over the system's WMI service.
[[nodiscard]] WmiClient& system_wmi_client();

}  // namespace brivon::platform
