#include "platform/linux/simulated_displays.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

namespace brivon::platform::simulated {
namespace {

// Codes the real API answers in the same situations.
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INVALID_MONITOR_HANDLE = 1461;
constexpr std::uint32_t ERROR_GRAPHICS_DDCCI_VCP_NOT_SUPPORTED = 0xC0262584;
constexpr std::uint32_t E_HANDLE = 0x80070006;
constexpr std::uint32_t WBEM_E_NOT_FOUND = 0x80041002;
constexpr std::uint32_t WBEM_E_TYPE_MISMATCH = 0x80041005;
constexpr std::uint32_t WBEM_E_INVALID_PARAMETER = 0x80041008;
constexpr std::uint32_t WBEM_E_NOT_SUPPORTED = 0x8004100C;
constexpr std::uint32_t WBEM_E_INVALID_NAMESPACE = 0x8004100E;
constexpr std::uint32_t WBEM_E_INVALID_CLASS = 0x80041010;
constexpr std::uint32_t WBEM_E_INVALID_QUERY = 0x80041017;
constexpr std::uint32_t WBEM_E_INVALID_METHOD = 0x8004102E;

constexpr MonitorHandle FIRST_DISPLAY = 0x10001;
constexpr std::uint8_t VCP_BRIGHTNESS = 0x10;
constexpr std::size_t FRIENDLY_NAME_UNITS = 64;
constexpr std::string_view STATE_HEADER = "# Brivon simulated display hardware: brightness values";

void take(std::chrono::milliseconds duration) {
  if (duration.count() > 0) {
    std::this_thread::sleep_for(duration);
  }
}

template <std::size_t N>
std::array<char16_t, N> fixed(std::u16string_view text) {
  std::array<char16_t, N> out{};
  std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
  return out;
}

// The simulated names are ASCII; anything else is shown as '?'.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// WMI's property values as the panels carry them.
using Value = std::variant<bool, std::uint8_t, std::string, std::vector<std::uint8_t>, std::vector<std::uint16_t>>;
using Properties = std::map<std::string, Value, std::less<>>;

class Row final : public WmiRow {
 public:
  explicit Row(Properties properties) : properties_(std::move(properties)) {}

  WmiResult<std::string> text(std::string_view property) const override { return get<std::string>(property); }
  WmiResult<bool> boolean(std::string_view property) const override { return get<bool>(property); }
  WmiResult<std::uint8_t> u8(std::string_view property) const override { return get<std::uint8_t>(property); }
  WmiResult<std::vector<std::uint8_t>> u8_list(std::string_view property) const override {
    return get<std::vector<std::uint8_t>>(property);
  }
  WmiResult<std::vector<std::uint16_t>> u16_list(std::string_view property) const override {
    return get<std::vector<std::uint16_t>>(property);
  }

 private:
  template <class T>
  WmiResult<T> get(std::string_view property) const {
    const auto found = properties_.find(property);
    if (found == properties_.end()) {
      return std::unexpected(WmiError{fmt::format("IWbemClassObject::Get({})", property), WBEM_E_NOT_FOUND});
    }
    if (!std::holds_alternative<T>(found->second)) {
      return std::unexpected(WmiError{fmt::format("IWbemClassObject::Get({})", property), WBEM_E_TYPE_MISMATCH});
    }
    return std::get<T>(found->second);
  }
  Properties properties_;
};

struct Query {
  std::vector<std::string> properties;  // empty: all
  std::string class_name;
  std::optional<bool> active;           // WHERE Active = TRUE / FALSE
};

// The little WQL the brightness classes are asked with: SELECT <properties> FROM <class>
// [WHERE Active = TRUE|FALSE].
std::optional<Query> parse_query(std::string_view wql) {
  const std::string text = upper(wql);
  const std::string_view whole = trim(text);
  if (!whole.starts_with("SELECT ")) return std::nullopt;
  const auto from = text.find(" FROM ");
  if (from == std::string::npos) return std::nullopt;
  const std::size_t select_at = text.find("SELECT ");
  Query query;
  const std::string_view selected = trim(std::string_view(wql).substr(select_at + 7, from - select_at - 7));
  if (selected != "*") {
    std::string_view rest = selected;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view name = trim(rest.substr(0, comma));
      if (name.empty()) return std::nullopt;
      query.properties.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (query.properties.empty()) return std::nullopt;
  }
  std::string_view tail = trim(std::string_view(wql).substr(from + 6));
  const auto where = upper(tail).find(" WHERE ");
  query.class_name = std::string(trim(tail.substr(0, where)));
  if (query.class_name.empty() || query.class_name.find(' ') != std::string::npos) return std::nullopt;
  if (where != std::string::npos) {
    std::string condition = upper(tail.substr(where + 7));
    condition.erase(std::remove_if(condition.begin(), condition.end(), [](unsigned char c) { return std::isspace(c); }),
                    condition.end());
    if (condition == "ACTIVE=TRUE") {
      query.active = true;
    } else if (condition == "ACTIVE=FALSE") {
      query.active = false;
    } else {
      return std::nullopt;
    }
  }
  return query;
}

bool same_class(std::string_view a, std::string_view b) {
  return upper(a) == upper(b);
}

}  // namespace

std::filesystem::path default_state_file() {
  if (const char* path = std::getenv("BRIVON_SIMULATED_DISPLAYS_STATE"); path != nullptr && path[0] != '\0') {
    return path;
  }
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return base / "brivon" / "simulated-displays.state";
}

Options system_options() {
  Options options;
  options.state_file = default_state_file();
  if (const char* delays = std::getenv("BRIVON_SIMULATED_DISPLAYS_DELAYS"); delays != nullptr &&
                                                                         std::string_view(delays) == "off") {
    options.timing = Timing::none();
  }
  return options;
}

std::string SimulatedDisplays::methods_path(std::string_view instance_name) {
  std::string key;
  for (const char c : instance_name) {
    if (c == '\\' || c == '"') key.push_back('\\');
    key.push_back(c);
  }
  return fmt::format("\\\\BRIVON-SIM\\root\\wmi:WmiMonitorBrightnessMethods.InstanceName=\"{}\"", key);
}

SimulatedDisplays::SimulatedDisplays(Options options) : options_(std::move(options)) {
  load_state();
}

std::optional<std::size_t> SimulatedDisplays::display_index(MonitorHandle monitor) const {
  if (monitor < FIRST_DISPLAY || monitor - FIRST_DISPLAY >= options_.inventory.displays.size()) {
    return std::nullopt;
  }
  return monitor - FIRST_DISPLAY;
}

CallStatus SimulatedDisplays::enum_display_monitors(MonitorEnumProc proc, std::intptr_t data) {
  // The inventory's shape never changes, so the callback runs without the lock (it may call back in).
  const auto& displays = options_.inventory.displays;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (!proc(FIRST_DISPLAY + i, 0, &displays[i].rect, data)) {
      break;
    }
  }
  return {true, 0};
}

CallResult<MonitorInfo> SimulatedDisplays::get_monitor_info(MonitorHandle monitor) {
  const auto index = display_index(monitor);
  if (!index) {
    return {false, ERROR_INVALID_MONITOR_HANDLE, {}};
  }
  const SimulatedDisplay& display = options_.inventory.displays[*index];
  if (display.monitor_info_error) {
    return {false, *display.monitor_info_error, {}};
  }
  return {true, 0, MonitorInfo{fixed<32>(display.adapter)}};
}

CallResult<DisplayDevice> SimulatedDisplays::enum_display_devices(std::u16string_view device,
                                                                  std::uint32_t device_number, std::uint32_t flags) {
  for (const SimulatedDisplay& display : options_.inventory.displays) {
    if (display.adapter != device) {
      continue;
    }
    // One monitor per adapter output; past the end the call fails without an error code, as it does.
    if (device_number != 0) {
      return {false, 0, {}};
    }
    const std::u16string id = (flags & EDD_GET_DEVICE_INTERFACE_NAME) != 0 ? display.interface_path
                                                                            : std::u16string(u"MONITOR\\Default_Monitor");
    return {true, 0, DisplayDevice{fixed<128>(display.device_string), fixed<128>(id)}};
  }
  return {false, 0, {}};
}

CallResult<std::uint32_t> SimulatedDisplays::get_number_of_physical_monitors(MonitorHandle monitor) {
  const auto index = display_index(monitor);
  if (!index) {
    return {false, ERROR_INVALID_MONITOR_HANDLE, 0};
  }
  return {true, 0, static_cast<std::uint32_t>(options_.inventory.displays[*index].monitors.size())};
}

CallStatus SimulatedDisplays::get_physical_monitors(MonitorHandle monitor, std::span<PhysicalMonitor> monitors) {
  const auto index = display_index(monitor);
  if (!index) {
    return {false, ERROR_INVALID_MONITOR_HANDLE};
  }
  const SimulatedDisplay& display = options_.inventory.displays[*index];
  if (monitors.size() != display.monitors.size()) {
    return {false, ERROR_INVALID_PARAMETER};
  }
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const PhysicalMonitorHandle handle = next_handle_++;
    opened_.emplace(handle, Opened{*index, i});
    monitors[i].handle = handle;
    monitors[i].description = fixed<128>(display.monitors[i].description);
  }
  return {true, 0};
}

CallStatus SimulatedDisplays::destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) {
  const std::lock_guard lock(mutex_);
  bool all_known = true;
  for (const PhysicalMonitor& monitor : monitors) {
    all_known = opened_.erase(monitor.handle) == 1 && all_known;
  }
  return all_known ? CallStatus{true, 0} : CallStatus{false, ERROR_INVALID_HANDLE};
}

CallResult<VcpReply> SimulatedDisplays::get_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code) {
  // The monitor answers on the I2C bus after its own delay; the lock is not held meanwhile, so
  // other threads (and other monitors) go on.
  take(options_.timing.vcp_read);
  const std::lock_guard lock(mutex_);
  const auto opened = opened_.find(handle);
  if (opened == opened_.end()) {
    return {false, ERROR_INVALID_HANDLE, {}};
  }
  const SimulatedMonitor& monitor = options_.inventory.displays[opened->second.display].monitors[opened->second.monitor];
  if (monitor.vcp_error) {
    return {false, *monitor.vcp_error, {}};
  }
  if (code != VCP_BRIGHTNESS) {
    return {false, ERROR_GRAPHICS_DDCCI_VCP_NOT_SUPPORTED, {}};
  }
  return {true, 0, VcpReply{monitor.current, monitor.maximum}};
}

CallStatus SimulatedDisplays::set_vcp_feature(PhysicalMonitorHandle handle, std::uint8_t code, std::uint32_t value) {
  take(options_.timing.vcp_write);
  const std::lock_guard lock(mutex_);
  const auto opened = opened_.find(handle);
  if (opened == opened_.end()) {
    return {false, ERROR_INVALID_HANDLE};
  }
  SimulatedMonitor& monitor = options_.inventory.displays[opened->second.display].monitors[opened->second.monitor];
  if (monitor.vcp_error) {
    return {false, *monitor.vcp_error};
  }
  if (code != VCP_BRIGHTNESS) {
    return {false, ERROR_GRAPHICS_DDCCI_VCP_NOT_SUPPORTED};
  }
  // Monitors keep a value above their maximum at the maximum.
  monitor.current = std::min(value, monitor.maximum);
  save_state();
  return {true, 0};
}

void SimulatedDisplays::sleep(std::chrono::milliseconds duration) {
  if (options_.timing.sleeps) {
    take(duration);
  }
}

WmiStatus SimulatedDisplays::initialize() {
  return {};
}

WmiResult<WmiConnection> SimulatedDisplays::connect(std::string_view namespace_path) {
  take(options_.timing.wmi_connect);
  // Namespace names are not case-sensitive.
  if (upper(namespace_path) != "ROOT\\WMI") {
    return std::unexpected(WmiError{"IWbemLocator::ConnectServer", WBEM_E_INVALID_NAMESPACE});
  }
  const std::lock_guard lock(mutex_);
  const std::uintptr_t handle = next_connection_++;
  connections_.emplace(handle, true);
  return WmiConnection{handle};
}

WmiStatus SimulatedDisplays::query(WmiConnection connection, std::string_view wql, const WmiRowVisitor& visit) {
  take(options_.timing.wmi_query);
  const auto parsed = parse_query(wql);
  if (!parsed) {
    return std::unexpected(WmiError{"IWbemServices::ExecQuery", WBEM_E_INVALID_QUERY});
  }
  std::vector<Properties> rows;
  {
    const std::lock_guard lock(mutex_);
    if (!connections_.contains(connection.handle)) {
      return std::unexpected(WmiError{"IWbemServices::ExecQuery", E_HANDLE});
    }
    for (const SimulatedPanel& panel : options_.inventory.panels) {
      Properties all{{"InstanceName", panel.instance_name}, {"Active", panel.active}};
      if (same_class(parsed->class_name, "WmiMonitorBrightness")) {
        all.emplace("CurrentBrightness", panel.current);
        all.emplace("Level", panel.levels);
      } else if (same_class(parsed->class_name, "WmiMonitorID")) {
        std::vector<std::uint16_t> name(panel.friendly_name.begin(), panel.friendly_name.end());
        name.resize(std::max(name.size(), FRIENDLY_NAME_UNITS), 0);
        all.emplace("UserFriendlyName", std::move(name));
      } else if (same_class(parsed->class_name, "WmiMonitorBrightnessMethods")) {
        all.emplace("__Path", methods_path(panel.instance_name));
      } else {
        return std::unexpected(WmiError{"IWbemServices::ExecQuery", WBEM_E_INVALID_CLASS});
      }
      if (parsed->active && *parsed->active != panel.active) {
        continue;
      }
      if (parsed->properties.empty()) {
        rows.push_back(std::move(all));
        continue;
      }
      Properties selected;
      for (const std::string& name : parsed->properties) {
        const auto found = all.find(name);
        if (found == all.end()) {
          return std::unexpected(WmiError{"IWbemServices::ExecQuery", WBEM_E_INVALID_QUERY});
        }
        selected.insert(*found);
      }
      rows.push_back(std::move(selected));
    }
  }
  // Rows are handed out without the lock: the visitor is the caller's code.
  for (Properties& properties : rows) {
    if (auto visited = visit(Row(std::move(properties))); !visited) {
      return visited;
    }
  }
  return {};
}

WmiStatus SimulatedDisplays::exec_method(WmiConnection connection, std::string_view class_name,
                                         std::string_view method_name, std::string_view object_path,
                                         std::span<const WmiInputField> input) {
  take(options_.timing.wmi_method);
  if (!same_class(class_name, "WmiMonitorBrightnessMethods")) {
    return std::unexpected(WmiError{"IWbemServices::GetObject", WBEM_E_INVALID_CLASS});
  }
  if (method_name != "WmiSetBrightness") {
    return std::unexpected(WmiError{"IWbemClassObject::GetMethod", WBEM_E_INVALID_METHOD});
  }
  std::optional<std::uint8_t> brightness;
  bool has_timeout = false;
  for (const WmiInputField& field : input) {
    if (field.name == "Timeout" && std::holds_alternative<std::uint32_t>(field.value)) {
      has_timeout = true;
    } else if (field.name == "Brightness" && std::holds_alternative<std::uint8_t>(field.value)) {
      brightness = std::get<std::uint8_t>(field.value);
    } else {
      return std::unexpected(WmiError{fmt::format("IWbemClassObject::Put({})", field.name), WBEM_E_TYPE_MISMATCH});
    }
  }
  if (!has_timeout || !brightness) {
    return std::unexpected(WmiError{"IWbemServices::ExecMethod", WBEM_E_INVALID_PARAMETER});
  }
  const std::lock_guard lock(mutex_);
  if (!connections_.contains(connection.handle)) {
    return std::unexpected(WmiError{"IWbemServices::ExecMethod", E_HANDLE});
  }
  for (SimulatedPanel& panel : options_.inventory.panels) {
    if (methods_path(panel.instance_name) != object_path) {
      continue;
    }
    if (!panel.active) {
      return std::unexpected(WmiError{"IWbemServices::ExecMethod", WBEM_E_NOT_SUPPORTED});
    }
    panel.current = std::min<std::uint8_t>(*brightness, 100);
    save_state();
    return {};
  }
  return std::unexpected(WmiError{"IWbemServices::ExecMethod", WBEM_E_NOT_FOUND});
}

void SimulatedDisplays::release(WmiConnection connection) {
  const std::lock_guard lock(mutex_);
  connections_.erase(connection.handle);
}

std::string SimulatedDisplays::error_text(const WmiError& error) const {
  if (!error.hresult) {
    return error.what;
  }
  // The messages WMI's own message table gives for these codes.
  static const std::map<std::uint32_t, std::string_view> messages = {
      {WBEM_E_NOT_FOUND, "Not found"},
      {WBEM_E_TYPE_MISMATCH, "Type mismatch"},
      {WBEM_E_INVALID_PARAMETER, "Invalid parameter"},
      {WBEM_E_NOT_SUPPORTED, "Not supported"},
      {WBEM_E_INVALID_NAMESPACE, "Invalid namespace"},
      {WBEM_E_INVALID_CLASS, "Invalid class"},
      {WBEM_E_INVALID_QUERY, "Invalid query"},
      {WBEM_E_INVALID_METHOD, "Invalid method"},
      {E_HANDLE, "The handle is invalid."},
  };
  if (const auto found = messages.find(*error.hresult); found != messages.end()) {
    return fmt::format("{}: {} (0x{:08X})", error.what, found->second, *error.hresult);
  }
  return fmt::format("{}: 0x{:08X}", error.what, *error.hresult);
}

std::size_t SimulatedDisplays::open_physical_monitors() const {
  const std::lock_guard lock(mutex_);
  return opened_.size();
}

std::size_t SimulatedDisplays::open_connections() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

// The state file: a comment line, then one line per value, fields separated by tabs:
//   vcp <adapter> <monitor index> <value>
//   panel <instance name> <value>
// Lines that do not fit the inventory are ignored, so an old or damaged file never stops the
// hardware from starting; it then keeps the inventory's values.
void SimulatedDisplays::load_state() {
  if (options_.state_file.empty()) {
    return;
  }
  std::ifstream in(options_.state_file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) {
      fields.push_back(field);
    }
    const auto number = [](const std::string& text) -> std::optional<std::uint64_t> {
      if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
      return std::stoull(text);
    };
    if (fields.size() == 4 && fields[0] == "vcp") {
      const auto index = number(fields[2]);
      const auto value = number(fields[3]);
      for (SimulatedDisplay& display : options_.inventory.displays) {
        if (index && value && narrow(display.adapter) == fields[1] && *index < display.monitors.size()) {
          SimulatedMonitor& monitor = display.monitors[*index];
          monitor.current = static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, monitor.maximum));
        }
      }
    } else if (fields.size() == 3 && fields[0] == "panel") {
      const auto value = number(fields[2]);
      for (SimulatedPanel& panel : options_.inventory.panels) {
        if (value && panel.instance_name == fields[1]) {
          panel.current = static_cast<std::uint8_t>(std::min<std::uint64_t>(*value, 100));
        }
      }
    }
  }
}

void SimulatedDisplays::save_state() const {
  if (options_.state_file.empty()) {
    return;
  }
  std::string content = fmt::format("{}\n", STATE_HEADER);
  for (const SimulatedDisplay& display : options_.inventory.displays) {
    for (std::size_t i = 0; i < display.monitors.size(); ++i) {
      content += fmt::format("vcp\t{}\t{}\t{}\n", narrow(display.adapter), i, display.monitors[i].current);
    }
  }
  for (const SimulatedPanel& panel : options_.inventory.panels) {
    content += fmt::format("panel\t{}\t{}\n", panel.instance_name, panel.current);
  }
  // A new file beside the old one, then renamed over it, so a crash never leaves half a file.
  // A state that cannot be saved only means the next start begins from the older values, so a
  // failure here is not the caller's failure: the monitor did change.
  std::error_code error;
  std::filesystem::create_directories(options_.state_file.parent_path(), error);
  std::filesystem::path temporary = options_.state_file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
      return;
    }
  }
  std::filesystem::rename(temporary, options_.state_file, error);
}

}  // namespace brivon::platform::simulated
