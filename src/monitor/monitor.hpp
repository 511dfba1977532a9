#pragma once
// Monitor control as the rest of the program sees it: the monitor record and its JSON form, the
// stable ids ("ddc:" or "wmi:" + 16 hex digits of SHA-256, DDC/CI twins numbered "-2", "-3", ...),
// the subsystem's error, the dispatch that merges and routes between the DDC/CI and WMI back
// ends, and the MonitorService seam through which the application reaches all of it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/support/hash.hpp"
#include "src/support/result.hpp"

namespace brivon::monitor {

struct Monitor {
  std::string id;
  std::string name;
  std::uint16_t current_brightness = 0;
  std::uint16_t max_brightness = 0;

  // {"id":…,"name":…,"currentBrightness":…,"maxBrightness":…}, compact.
  [[nodiscard]] std::string serialize() const;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A JSON array of the records in list order, compact.
[[nodiscard]] std::string serialize_monitors(std::span<const Monitor> monitors);

class MonitorError {
 public:
  struct BrightnessOutOfRange {
    std::uint16_t value;
    std::uint16_t max;
  };
  struct NotFound {
    std::string id;
  };
  struct InvalidId {
    std::string id;
  };
  struct WindowsCall {
    std::string detail;
  };
  using Kind = std::variant<BrightnessOutOfRange, NotFound, InvalidId, WindowsCall>;

  explicit MonitorError(Kind kind) : kind_(std::move(kind)) {}

  static MonitorError out_of_range(std::uint16_t value, std::uint16_t max) {
    return MonitorError(BrightnessOutOfRange{value, max});
  }
  static MonitorError not_found(std::string id) { return MonitorError(NotFound{std::move(id)}); }
  static MonitorError invalid_id(std::string id) { return MonitorError(InvalidId{std::move(id)}); }
  static MonitorError windows_call(std::string detail) { return MonitorError(WindowsCall{std::move(detail)}); }

  [[nodiscard]] const Kind& kind() const { return kind_; }
  // The message: the error's only form outside this subsystem.
  [[nodiscard]] std::string fmt() const;

 private:
  Kind kind_;
};

template <class T>
using MonitorResult = Result<T, MonitorError>;

// First 8 bytes of the SHA-256 digest of the text's UTF-8 bytes, as 16 lower-case hex digits.
[[nodiscard]] std::string short_id(std::string_view identifying_text);

using support::hex_lower;

// Numbers repeated ids in order: the second A becomes "A-2", the third "A-3".
[[nodiscard]] std::vector<std::string> make_ids_unique(std::vector<std::string> ids);

inline constexpr std::string_view DDC_PREFIX = "ddc:";
inline constexpr std::string_view WMI_PREFIX = "wmi:";

// One back end as the dispatch needs it; records and ids come without the prefix.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual MonitorResult<std::vector<Monitor>> list() = 0;
  [[nodiscard]] virtual MonitorResult<std::uint16_t> get_brightness(std::string_view id) = 0;
  [[nodiscard]] virtual MonitorResult<void> set_brightness(std::string_view id, std::uint16_t value) = 0;
};

struct Backends {
  Backend& wmi;
  Backend& ddc;
};

// The back ends over the system's displays (process-wide).
[[nodiscard]] Backends system_backends();

[[nodiscard]] MonitorResult<std::vector<Monitor>> list_monitors(const Backends& backends);
[[nodiscard]] MonitorResult<std::uint16_t> get_brightness(const Backends& backends, std::string_view id);
[[nodiscard]] MonitorResult<void> set_brightness(const Backends& backends, std::string_view id, std::uint16_t value);

[[nodiscard]] inline MonitorResult<std::vector<Monitor>> list_monitors() { return list_monitors(system_backends()); }
[[nodiscard]] inline MonitorResult<std::uint16_t> get_brightness(std::string_view id) {
  return get_brightness(system_backends(), id);
}
[[nodiscard]] inline MonitorResult<void> set_brightness(std::string_view id, std::uint16_t value) {
  return set_brightness(system_backends(), id, value);
}

// The seam between monitor control and its users. Every operation blocks; errors are texts.
class MonitorService {
 public:
  virtual ~MonitorService() = default;
  [[nodiscard]] virtual Result<std::vector<Monitor>> list_monitors() = 0;
  [[nodiscard]] virtual Result<std::uint16_t> get_brightness(std::string_view id) = 0;
  [[nodiscard]] virtual Status set_brightness(std::string_view id, std::uint16_t value) = 0;
};

// Forwards to the dispatch over the system's back ends.
class SystemMonitorService final : public MonitorService {
 public:
  [[nodiscard]] Result<std::vector<Monitor>> list_monitors() override;
  [[nodiscard]] Result<std::uint16_t> get_brightness(std::string_view id) override;
  [[nodiscard]] Status set_brightness(std::string_view id, std::uint16_t value) override;
};

}  // namespace brivon::monitor
