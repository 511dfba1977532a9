#pragma once
// A scripted platform::WmiClient: the rows of each query, the failure of any step, and records of
// connections, releases, queries, method calls and the thread each request ran on.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "platform/wmi_client.hpp"

namespace brivon::testing {

struct FakeWmiNull {};
using FakeWmiValue = std::variant<FakeWmiNull, bool, std::int64_t, std::string, std::vector<std::int64_t>>;
using FakeWmiRow = std::map<std::string, FakeWmiValue, std::less<>>;

inline std::vector<std::int64_t> wmi_units(std::u16string_view text, std::size_t padded_to = 0) {
  std::vector<std::int64_t> units(text.begin(), text.end());
  if (units.size() < padded_to) {
    units.resize(padded_to, 0);
  }
  return units;
}

// Strict conversions, as the real client does them.
class FakeWmiRowView final : public platform::WmiRow {
 public:
  explicit FakeWmiRowView(const FakeWmiRow& row) : row_(row) {}

  platform::WmiResult<std::string> text(std::string_view property) const override {
    return get<std::string>(property);
  }
  platform::WmiResult<bool> boolean(std::string_view property) const override { return get<bool>(property); }
  platform::WmiResult<std::uint8_t> u8(std::string_view property) const override {
    auto value = get<std::int64_t>(property);
    if (!value) return std::unexpected(value.error());
    if (*value < 0 || *value > 255) return std::unexpected(mismatch(property));
    return static_cast<std::uint8_t>(*value);
  }
  platform::WmiResult<std::vector<std::uint8_t>> u8_list(std::string_view property) const override {
    return list<std::uint8_t>(property);
  }
  platform::WmiResult<std::vector<std::uint16_t>> u16_list(std::string_view property) const override {
    return list<std::uint16_t>(property);
  }

 private:
  static platform::WmiError mismatch(std::string_view property) {
    return {fmt::format("property {} has the wrong type", property), 0x80041005};
  }
  template <class T>
  platform::WmiResult<T> get(std::string_view property) const {
    const auto found = row_.find(property);
    if (found == row_.end()) return std::unexpected(platform::WmiError{fmt::format("property {} not found", property), 0x80041002});
    if (std::holds_alternative<FakeWmiNull>(found->second)) {
      return std::unexpected(platform::WmiError{fmt::format("property {} is null", property), std::nullopt, true});
    }
    if (!std::holds_alternative<T>(found->second)) return std::unexpected(mismatch(property));
    return std::get<T>(found->second);
  }
  template <class T>
  platform::WmiResult<std::vector<T>> list(std::string_view property) const {
    auto values = get<std::vector<std::int64_t>>(property);
    if (!values) return std::unexpected(values.error());
    std::vector<T> out;
    for (const std::int64_t v : *values) {
      if (v < 0 || v > std::numeric_limits<T>::max()) return std::unexpected(mismatch(property));
      out.push_back(static_cast<T>(v));
    }
    return out;
  }
  const FakeWmiRow& row_;
};

class FakeWmiClient final : public platform::WmiClient {
 public:
  struct MethodCall {
    std::string class_name;
    std::string method;
    std::string path;
    std::vector<platform::WmiInputField> input;
  };

  std::map<std::string, std::vector<FakeWmiRow>, std::less<>> rows;  // by query text
  std::map<std::string, platform::WmiError, std::less<>> query_errors;
  std::optional<platform::WmiError> init_error;
  std::optional<platform::WmiError> connect_error;
  std::optional<platform::WmiError> method_error;
  std::function<void()> on_query;  // may throw

  // Records.
  std::vector<std::string> init_thread_names;
  std::vector<std::string> namespaces;
  int connects = 0;
  std::vector<std::uintptr_t> releases;
  std::vector<std::string> queries;
  std::vector<MethodCall> calls;

  platform::WmiStatus initialize() override {
    init_thread_names.push_back(platform::thread::current_name());
    if (init_error) return std::unexpected(*init_error);
    return {};
  }
  platform::WmiResult<platform::WmiConnection> connect(std::string_view namespace_path) override {
    namespaces.emplace_back(namespace_path);
    if (connect_error) return std::unexpected(*connect_error);
    return platform::WmiConnection{static_cast<std::uintptr_t>(++connects)};
  }
  platform::WmiStatus query(platform::WmiConnection, std::string_view wql,
                            const platform::WmiRowVisitor& visit) override {
    queries.emplace_back(wql);
    if (on_query) on_query();
    if (const auto error = query_errors.find(wql); error != query_errors.end()) {
      return std::unexpected(error->second);
    }
    if (const auto found = rows.find(wql); found != rows.end()) {
      for (const FakeWmiRow& row : found->second) {
        if (auto visited = visit(FakeWmiRowView(row)); !visited) return visited;
      }
    }
    return {};
  }
  platform::WmiStatus exec_method(platform::WmiConnection, std::string_view class_name, std::string_view method_name,
                                  std::string_view object_path,
                                  std::span<const platform::WmiInputField> input) override {
    calls.push_back(MethodCall{std::string(class_name), std::string(method_name), std::string(object_path),
                               std::vector<platform::WmiInputField>(input.begin(), input.end())});
    if (method_error) return std::unexpected(*method_error);
    return {};
  }
  void release(platform::WmiConnection connection) override { releases.push_back(connection.handle); }
  std::string error_text(const platform::WmiError& error) const override {
    if (error.hresult) return fmt::format("{} (0x{:08X})", error.what, *error.hresult);
    return error.what;
  }

  // Each connection made was released exactly once.
  [[nodiscard]] bool every_connection_released_once() const {
    std::vector<std::uintptr_t> sorted = releases;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uintptr_t> expected;
    for (int i = 1; i <= connects; ++i) expected.push_back(static_cast<std::uintptr_t>(i));
    return sorted == expected;
  }
};

}  // namespace brivon::testing
