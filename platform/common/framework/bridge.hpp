#pragma once
// The page bridge as every web-view back end speaks it: the transport script injected into each
// page, the messages pages post, the scripts that carry answers and events back, and the
// framework operations a page may call (checked against the page permissions). The back ends
// (GTK + WebKitGTK, Win32 + WebView2) supply the pages and the application behind two small
// interfaces; everything here is free of any toolkit.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/framework.hpp"

namespace brivon::platform::framework::bridge {

// The name of the script message handler the transport posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "brivon";
// The URI scheme of the pages; they live under "<scheme>://localhost".
inline constexpr std::string_view URI_SCHEME = "brivon";
inline constexpr std::string_view ORIGIN = "brivon://localhost";

// The largest message a page may post, and the deepest nesting of arrays and objects that any
// JSON text the bridge reads (a message, an answer, an event payload) may have.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_NESTING = 128;

// One call a page posted.
struct Invocation {
  std::uint64_t id = 0;
  std::string cmd;
  std::string args_json;  // a JSON object, compact
};

// Reads a posted message. The error says what was wrong; when the message carried a usable id
// it is given too, so that the call can still be answered. A message that breaks one of the
// limits above is refused before it is read; its id is then taken from the start of the message
// alone, where the transport script writes it (after "kind"), and the page is answered "message
// too large", "message nested too deeply" or "message holds a NUL byte", with `detail` saying
// more for the log.
struct MessageError {
  std::string text;
  std::optional<std::uint64_t> id;
  bool over_limit = false;
  std::string detail;
};
[[nodiscard]] std::expected<Invocation, MessageError> parse_message(std::string_view text);

// Checks that `json` is exactly one JSON value, nested at most MAX_NESTING deep, and writes it
// again with every character outside ASCII escaped, so that it can stand in a script as a literal
// and can only ever be data. Numbers keep their own text; an escaped lone surrogate is written
// as U+FFFD.
[[nodiscard]] FwResult<std::string> script_literal(std::string_view json);
// A JSON string literal of `text`, safe inside a script.
[[nodiscard]] std::string quote(std::string_view text);

// The scripts the native side runs in a page. `literal` must come from script_literal().
[[nodiscard]] std::string response_script(std::uint64_t id, bool ok, std::string_view literal);
[[nodiscard]] std::string event_script(std::string_view event, std::string_view literal);

// The transport script for a page of the window `label`, run at document start.
[[nodiscard]] std::string transport_script(std::string_view label);

// The content type a served file gets from its name.
[[nodiscard]] std::string content_type_for(std::string_view path);

// The event listeners one page registered, by event name. Ids count up per page from 1.
class PageListeners {
 public:
  std::uint64_t listen(const std::string& event);
  void unlisten(const std::string& event, std::uint64_t id);
  [[nodiscard]] bool listens(std::string_view event) const;
  // A new document starts with no listeners.
  void clear() { by_event_.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event_;
  std::uint64_t next_id_ = 1;
};

// One page of one window as the bridge needs it. Called on the main thread, except run_script,
// which the back end makes safe from any thread.
class Page {
 public:
  virtual ~Page() = default;
  // Whether a refused message of this kind (answered, or dropped for want of an id) is the first
  // of the page's life; only that one is logged, so that a page cannot fill the log.
  [[nodiscard]] bool first_refusal(bool answered) {
    bool& seen = answered ? answered_refusal_seen_ : dropped_message_seen_;
    bool first = !seen;
    seen = true;
    return first;
  }
  [[nodiscard]] virtual std::string page_label() const = 0;
  // Whether the document now shown was served from the application's own assets.
  [[nodiscard]] virtual bool local_origin() const = 0;
  virtual void run_script(std::string script) = 0;
  [[nodiscard]] virtual PageListeners& listeners() = 0;

  // The calling window's own operations.
  [[nodiscard]] virtual FwResult<bool> page_is_visible() = 0;
  [[nodiscard]] virtual FwStatus page_hide() = 0;
  [[nodiscard]] virtual FwStatus page_minimize() = 0;
  [[nodiscard]] virtual FwStatus start_dragging() = 0;
  [[nodiscard]] virtual FwStatus toggle_maximize() = 0;
  [[nodiscard]] virtual FwResult<bool> is_maximized() = 0;
  [[nodiscard]] virtual FwResult<bool> is_focused() = 0;
  [[nodiscard]] virtual FwResult<PhysicalSize> page_outer_size() = 0;
  [[nodiscard]] virtual FwResult<double> scale_factor() = 0;
  [[nodiscard]] virtual FwResult<std::string> title() = 0;

 private:
  bool answered_refusal_seen_ = false;
  bool dropped_message_seen_ = false;
};

// The application as the bridge needs it.
class Host {
 public:
  virtual ~Host() = default;
  [[nodiscard]] virtual App& host_app() = 0;
  // Hands a call of one of the program's commands to the program's command handler.
  virtual void call_command(CommandCall call) = 0;
  [[nodiscard]] virtual FwStatus emit_to_pages(std::string_view event, std::string payload_json) = 0;
  [[nodiscard]] virtual std::string framework_version() const = 0;
  [[nodiscard]] virtual FwStatus autostart_enable() = 0;
  [[nodiscard]] virtual FwStatus autostart_disable() = 0;
  [[nodiscard]] virtual FwResult<bool> autostart_is_enabled() = 0;
  // Opens a URL the opener scope allows, with the desktop's default handler or the named program.
  // The opening runs on the main thread after the caller has returned (never inside the web
  // view's message handler, where a shell that waits or shows a dialog would re-enter it); `done`
  // then gets its outcome. Not called at all when the application has gone meanwhile.
  using OpenDone = std::function<void(FwStatus)>;
  virtual void open_url(const std::string& url, const std::optional<std::string>& with, OpenDone done) = 0;
  // Writes one record of the framework's own: through the program's logger where the back end
  // has it, else (this default) to standard error.
  virtual void write_log(LogLevel level, std::string_view text);
};

// Handles one message a page posted: a call of the program's commands goes to the command
// handler, a framework operation is checked against the page permissions and run. Every call
// with a readable id gets exactly one answer through the page's run_script, possibly later
// (a command handler may answer after it returns). A message without a readable id is dropped;
// the first such message of a page, and the first refused for a limit, are logged as warnings.
void handle_message(Host& host, const std::shared_ptr<Page>& page, std::string_view text);

// Sends an event to every page among `pages` that listens to it. The payload must be JSON.
[[nodiscard]] FwStatus deliver_event(const std::vector<std::shared_ptr<Page>>& pages, std::string_view event,
                                     std::string_view payload_json);

}  // namespace brivon::platform::framework::bridge
