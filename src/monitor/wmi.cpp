/*
 * Lets the program read and set the brightness of built-in panels through WMI. Each public entry
 * point (list, get, set) wraps a worker body in run_on_worker, which starts a thread through the
 * given ThreadStarter, names it, runs the body there and joins it before returning. Each worker
 * body opens a WmiSession with connect_wmi, which initialises and then connects; the session
 * releases the connection when the body returns, on every path. Rows from the three WMI classes
 * are read into records by the read_* functions and matched by instance name or by the hashed id.
 * Client failures become windows_call errors that name the step, together with the client's error
 * text.
 */
#include "src/monitor/wmi.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "src/support/system_error.hpp"
#include "src/support/text.hpp"

namespace brivon::monitor::wmi {
namespace {

constexpr std::string_view WORKER_NAME = "brivon-wmi";
constexpr std::uint16_t MAX_PERCENT = 100;
// How long the driver may take to move the panel to the new level, in seconds.
constexpr std::uint32_t SET_BRIGHTNESS_TIMEOUT = 1;

// Records are kept in the order the client delivers the rows. A reader failure is returned from
// the callback as that row's status. On any failure of the query, the records gathered so far are
// dropped and only the error is returned.
template <class Record, class Reader>
platform::WmiResult<std::vector<Record>> query_rows(const WmiSession& session, std::string_view wql,
                                                    Reader reader) {
  std::vector<Record> records;
  auto done = session.client().query(session.connection(), wql, [&](const platform::WmiRow& row) -> platform::WmiStatus {
    auto record = reader(row);
    if (!record) {
      return std::unexpected(std::move(record.error()));
    }
    records.push_back(std::move(*record));
    return {};
  });
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return records;
}

// The message is "<step>: <client text>", for example "query WmiMonitorID: " followed by whatever
// client.error_text renders.
MonitorError client_failed(const platform::WmiClient& client, std::string_view step, const platform::WmiError& error) {
  return MonitorError::windows_call(fmt::format("{}: {}", step, client.error_text(error)));
}

// This reads every WmiMonitorBrightness row, active or not, because BRIGHTNESS_QUERY has no WHERE
// clause. The callers filter on Active themselves, in wmi_monitor_from_row and
// find_brightness_row.
MonitorResult<std::vector<WmiMonitorBrightness>> query_brightness_rows(const WmiSession& session) {
  auto rows = query_rows<WmiMonitorBrightness>(session, BRIGHTNESS_QUERY, read_wmi_brightness_row);
  if (!rows && rows.error().hresult == WBEM_NOT_SUPPORTED) {
    // No brightness provider, so no built-in panel: the same as a query without rows.
    return std::vector<WmiMonitorBrightness>{};
  }
  if (!rows) {
    return std::unexpected(client_failed(session.client(), "query WmiMonitorBrightness", rows.error()));
  }
  return std::move(*rows);
}

// The id reaches this back end without its prefix, so the error puts "wmi:" back and names the id
// the way the dispatch's callers spell it.
MonitorError wmi_not_found(std::string_view id) {
  return MonitorError::not_found(fmt::format("wmi:{}", id));
}

MonitorError start_failure(std::string_view text) {
  return MonitorError::windows_call(fmt::format("start WMI worker thread: {}", text));
}

// Runs a worker body on its own named thread and waits for it.
template <class T>
MonitorResult<T> run_on_worker(const ThreadStarter& start, std::function<MonitorResult<T>()> body) {
  // The worker writes result and the requesting thread reads it only after the join, so the join
  // orders the two accesses. The lambda holds result by reference, so the join before any return
  // that follows a successful start keeps it alive. If the body throws, result stays empty, which
  // the join step turns into the "panicked" error.
  std::optional<MonitorResult<T>> result;
  std::thread worker;
  try {
    worker = start([&result, body = std::move(body)] {
      try {
        platform::thread::set_current_name(WORKER_NAME);
        result.emplace(body());
      } catch (...) {
        // Whatever the failure carried is dropped; the empty result says the worker failed.
        result.reset();
      }
    });
  } catch (const std::system_error& e) {
    // A thread that could not be created is reported as a windows_call error, using the text that
    // support::thread_error_text gives for the system_error.
    return std::unexpected(start_failure(support::thread_error_text(e)));
  } catch (const std::exception& e) {
    // Whatever else the starter throws is a start failure too, not the caller's exception.
    return std::unexpected(start_failure(e.what()));
  } catch (...) {
    return std::unexpected(start_failure("unknown error"));
  }
  worker.join();
  if (!result) {
    return std::unexpected(MonitorError::windows_call("WMI worker thread panicked"));
  }
  return std::move(*result);
}

}  // namespace

// The four properties are read in turn, and the first one that fails to read makes its error the
// row's error, so a row with any missing property fails the whole query.
platform::WmiResult<WmiMonitorBrightness> read_wmi_brightness_row(const platform::WmiRow& row) {
  WmiMonitorBrightness record;
  auto instance_name = row.text("InstanceName");
  if (!instance_name) return std::unexpected(std::move(instance_name.error()));
  auto active = row.boolean("Active");
  if (!active) return std::unexpected(std::move(active.error()));
  auto current = row.u8("CurrentBrightness");
  if (!current) return std::unexpected(std::move(current.error()));
  auto level = row.u8_list("Level");
  if (!level) return std::unexpected(std::move(level.error()));
  return WmiMonitorBrightness{std::move(*instance_name), *active, *current, std::move(*level)};
}

// Only UserFriendlyName may be absent, and only when the row reports it as a null property. A
// failure to read InstanceName or Active, or any other failure on the name, fails the row.
platform::WmiResult<WmiMonitorID> read_wmi_monitor_id_row(const platform::WmiRow& row) {
  auto instance_name = row.text("InstanceName");
  if (!instance_name) return std::unexpected(std::move(instance_name.error()));
  auto active = row.boolean("Active");
  if (!active) return std::unexpected(std::move(active.error()));
  auto name = row.u16_list("UserFriendlyName");
  if (!name && name.error().null_property) {
    // A panel whose EDID carries no name: the row stands, with no name.
    return WmiMonitorID{std::move(*instance_name), *active, {}};
  }
  if (!name) return std::unexpected(std::move(name.error()));
  return WmiMonitorID{std::move(*instance_name), *active, std::move(*name)};
}

platform::WmiResult<WmiMonitorBrightnessMethods> read_wmi_brightness_methods_row(const platform::WmiRow& row) {
  auto path = row.text("__Path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto instance_name = row.text("InstanceName");
  if (!instance_name) return std::unexpected(std::move(instance_name.error()));
  return WmiMonitorBrightnessMethods{std::move(*path), std::move(*instance_name)};
}

// The fields are built as Timeout first, then Brightness, and they carry the values of the
// SetBrightnessInput unchanged.
std::vector<platform::WmiInputField> write_set_brightness_input(const SetBrightnessInput& input) {
  return {platform::WmiInputField{"Timeout", input.timeout}, platform::WmiInputField{"Brightness", input.brightness}};
}

// Trimming and lower-casing first means instance names that differ only in surrounding white space
// or letter case get the same id, for example " Panel0" and "panel0".
std::string wmi_monitor_id(std::string_view instance_name) {
  return short_id(support::to_lower(support::trim_white_space(instance_name)));
}

// Decoding stops at the first zero unit, so the padding is never decoded: units {'A','B',0,0} give
// "AB". A name that is empty or all white space gives none, and wmi_monitor_from_row then falls
// back to "Built-in display".
std::optional<std::string> decode_user_friendly_name(std::span<const std::uint16_t> units) {
  const auto end = std::find(units.begin(), units.end(), std::uint16_t{0});
  const std::u16string text(units.begin(), end);
  std::string name = support::trim_white_space(support::utf16_to_utf8(text));
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

// Calling this on an empty span is not allowed because it reads front(), so apply_wmi_brightness
// checks for empty levels first. Example: levels {0,25,50,75,100} with percent 60 give distances
// 60, 35, 10, 15 and 40, so the result is 50. With levels {60,40} and percent 50, both are 10 away
// and the lower one, 40, wins whatever the order.
std::uint8_t choose_level(std::span<const std::uint8_t> levels, std::uint16_t percent) {
  const auto distance = [percent](std::uint8_t level) { return std::abs(int{level} - int{percent}); };
  std::uint8_t held = levels.front();
  for (const std::uint8_t level : levels.subspan(1)) {
    if (distance(level) < distance(held) || (distance(level) == distance(held) && level < held)) {
      held = level;
    }
  }
  return held;
}

// Inactive rows and rows without levels give none, so they never show up in the list. The name is
// looked up by exact, case-sensitive instance-name equality among the active ID rows. The maximum
// is always 100, and the current level is CurrentBrightness as WMI reports it.
std::optional<Monitor> wmi_monitor_from_row(const WmiMonitorBrightness& row, std::span<const WmiMonitorID> ids) {
  if (!row.active || row.level.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> name;
  const auto match = std::find_if(ids.begin(), ids.end(), [&](const WmiMonitorID& id) {
    return id.active && id.instance_name == row.instance_name;
  });
  if (match != ids.end()) {
    name = decode_user_friendly_name(match->user_friendly_name);
  }
  return Monitor{wmi_monitor_id(row.instance_name), name.value_or("Built-in display"), row.current_brightness,
                 MAX_PERCENT};
}

// The id is recomputed for each active row and compared with the one asked for, so an id whose row
// has turned inactive is reported as not found.
const WmiMonitorBrightness* find_brightness_row(std::span<const WmiMonitorBrightness> rows, std::string_view id) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const WmiMonitorBrightness& row) {
    return row.active && wmi_monitor_id(row.instance_name) == id;
  });
  return found == rows.end() ? nullptr : &*found;
}

// The match uses the exact instance name, and the methods rows carry no Active flag to check.
const WmiMonitorBrightnessMethods* find_methods_row(std::span<const WmiMonitorBrightnessMethods> rows,
                                                    std::string_view instance_name) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const WmiMonitorBrightnessMethods& row) {
    return row.instance_name == instance_name;
  });
  return found == rows.end() ? nullptr : &*found;
}

// The source's client pointer is set to null, so only the moved-to object releases the connection.
// The connection handle itself is only copied.
WmiSession::WmiSession(WmiSession&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)), connection_(other.connection_) {}

// client_ is null only in a session that has been moved from, so each connection is released once.
WmiSession::~WmiSession() {
  if (client_ != nullptr) {
    client_->release(connection_);
  }
}

// On any failure no WmiSession is built, so nothing is released for it. On success the session is
// constructed in place, because the type can only be moved.
MonitorResult<WmiSession> connect_wmi(platform::WmiClient& client) {
  const auto initialized = client.initialize();
  if (!initialized) {
    return std::unexpected(client_failed(client, "initialize COM", initialized.error()));
  }
  const auto connection = client.connect(WMI_NAMESPACE);
  if (!connection) {
    return std::unexpected(client_failed(client, "connect to ROOT\\WMI", connection.error()));
  }
  return MonitorResult<WmiSession>(std::in_place, client, *connection);
}

// The ID query runs even when the brightness query returned no rows. A failure of either query
// fails the whole list, including the names.
MonitorResult<std::vector<Monitor>> query_wmi_monitors(platform::WmiClient& client) {
  auto session = connect_wmi(client);
  if (!session) {
    return std::unexpected(std::move(session.error()));
  }
  const auto rows = query_brightness_rows(*session);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  const auto ids = query_rows<WmiMonitorID>(*session, MONITOR_ID_QUERY, read_wmi_monitor_id_row);
  if (!ids) {
    return std::unexpected(client_failed(client, "query WmiMonitorID", ids.error()));
  }
  std::vector<Monitor> monitors;
  for (const WmiMonitorBrightness& row : *rows) {
    if (auto monitor = wmi_monitor_from_row(row, *ids)) {
      monitors.push_back(std::move(*monitor));
    }
  }
  return monitors;
}

// The value returned is CurrentBrightness from the active row whose hashed instance name equals
// id, as a percentage.
MonitorResult<std::uint16_t> query_wmi_brightness(platform::WmiClient& client, const std::string& id) {
  auto session = connect_wmi(client);
  if (!session) {
    return std::unexpected(std::move(session.error()));
  }
  const auto rows = query_brightness_rows(*session);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  const WmiMonitorBrightness* row = find_brightness_row(*rows, id);
  if (row == nullptr) {
    return std::unexpected(wmi_not_found(id));
  }
  return std::uint16_t{row->current_brightness};
}

// The range check comes first, so a percent of 150 returns out_of_range(150, 100) without touching
// WMI. After that the nearest supported level is chosen, the methods row with the same instance
// name is found, and WmiSetBrightness is called on that row's __Path, with a 1-second timeout.
MonitorResult<void> apply_wmi_brightness(platform::WmiClient& client, const std::string& id, std::uint16_t percent) {
  if (percent > MAX_PERCENT) {
    return std::unexpected(MonitorError::out_of_range(percent, MAX_PERCENT));
  }
  auto session = connect_wmi(client);
  if (!session) {
    return std::unexpected(std::move(session.error()));
  }
  const auto rows = query_brightness_rows(*session);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  const WmiMonitorBrightness* row = find_brightness_row(*rows, id);
  if (row == nullptr) {
    return std::unexpected(wmi_not_found(id));
  }
  // find_brightness_row does not skip rows without levels, only wmi_monitor_from_row does, so this
  // check is needed before choose_level.
  if (row->level.empty()) {
    return std::unexpected(MonitorError::windows_call("built-in display reported no brightness levels"));
  }
  const std::uint8_t level = choose_level(row->level, percent);
  const auto methods =
      query_rows<WmiMonitorBrightnessMethods>(*session, METHODS_QUERY, read_wmi_brightness_methods_row);
  if (!methods) {
    return std::unexpected(client_failed(client, "query WmiMonitorBrightnessMethods", methods.error()));
  }
  const WmiMonitorBrightnessMethods* target = find_methods_row(*methods, row->instance_name);
  if (target == nullptr) {
    // A brightness row without a matching methods row is reported as not found under the same id.
    return std::unexpected(wmi_not_found(id));
  }
  const auto input = write_set_brightness_input(SetBrightnessInput{SET_BRIGHTNESS_TIMEOUT, level});
  const auto called = client.exec_method(session->connection(), METHODS_CLASS, SET_BRIGHTNESS_METHOD, target->path, input);
  if (!called) {
    return std::unexpected(client_failed(client, "WmiSetBrightness", called.error()));
  }
  return {};
}

// std::thread's constructor throws std::system_error when no thread can be started, and
// run_on_worker turns that into a start failure.
ThreadStarter default_thread_starter() {
  return [](std::function<void()> work) { return std::thread(std::move(work)); };
}

MonitorResult<std::vector<Monitor>> list_wmi_monitors(platform::WmiClient& client, const ThreadStarter& start) {
  return run_on_worker<std::vector<Monitor>>(start, [&client] { return query_wmi_monitors(client); });
}

MonitorResult<std::uint16_t> get_wmi_brightness(platform::WmiClient& client, std::string_view id,
                                                const ThreadStarter& start) {
  // The id is copied into a std::string because query_wmi_brightness takes a const std::string&.
  // The client is captured by reference, which is covered by the join in run_on_worker.
  return run_on_worker<std::uint16_t>(start, [&client, id = std::string(id)] { return query_wmi_brightness(client, id); });
}

MonitorResult<void> set_wmi_brightness(platform::WmiClient& client, std::string_view id, std::uint16_t percent,
                                       const ThreadStarter& start) {
  return run_on_worker<void>(
      start, [&client, id = std::string(id), percent] { return apply_wmi_brightness(client, id, percent); });
}

}  // namespace brivon::monitor::wmi
