// The transport script every page gets at document start, before any of its own scripts. It
// keeps its own reference to the message channel, so that a page script replacing window.webkit
// or window.chrome later cannot intercept calls, and it only ever reads what the native side
// sends as data. The drag-region marker is handled here too, so that no page needs code for it.
#include <fmt/format.h>

#include "platform/common/framework/bridge.hpp"

namespace brivon::platform::framework::bridge {
namespace {

// Opens a strict-mode function expression that runs at once and starts the declaration of LABEL.
// transport_script puts the quoted window label right after it, and SCRIPT_BODY begins with the
// semicolon that ends that statement, so the three pieces form a valid script only in this order.
constexpr std::string_view SCRIPT_HEAD = "(function () {\n  \"use strict\";\n  var LABEL = ";

// Returns early when __BRIVON_IPC__ already exists, so a second run leaves the first bridge in
// place. postMessage is bound and JSON.stringify captured before any page script runs, so
// replacing them later does not reach calls. Each call takes the next id from 1 and waits in
// pending until a response with that id arrives; a response with an unknown id is ignored, and a
// failed post removes its entry. Handlers are copied before an event is dispatched, and one that
// throws is rethrown on a timer, so the remaining handlers still run.
constexpr std::string_view SCRIPT_BODY = R"js(;
  if (Object.prototype.hasOwnProperty.call(window, "__BRIVON_IPC__")) return;
  // Frames of a page get no bridge of their own (WebView2 runs this script in every frame).
  if (window.top && window.top !== window) return;
  // WebKitGTK's script message handler on Linux, WebView2's message port on Windows.
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.brivon;
  if (!channel) channel = window.chrome && window.chrome.webview;
  if (!channel || typeof channel.postMessage !== "function") return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();

  function invoke(cmd, args) {
    if (typeof cmd !== "string" || cmd.length === 0) {
      return Promise.reject("command name must be a non-empty string");
    }
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = stringify({ kind: "invoke", id: id, cmd: cmd, args: args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("event handler must be a function");
    return invoke("event:listen", { event: event }).then(function (id) {
      var byId = listeners.get(event);
      if (!byId) {
        byId = new Map();
        listeners.set(event, byId);
      }
      byId.set(id, handler);
      var listening = true;
      return function unlisten() {
        if (!listening) return Promise.resolve(null);
        listening = false;
        var current = listeners.get(event);
        if (current) {
          current.delete(id);
          if (current.size === 0) listeners.delete(event);
        }
        return invoke("event:unlisten", { event: event, id: id });
      };
    });
  }

  function receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.kind === "response") {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok === true) {
        call.resolve(message.value);
      } else {
        call.reject(message.value);
      }
    } else if (message.kind === "event") {
      var byId = listeners.get(message.event);
      if (!byId) return;
      Array.from(byId.values()).forEach(function (handler) {
        try {
          handler(message.payload);
        } catch (error) {
          setTimeout(function () { throw error; }, 0);
        }
      });
    }
  }

  var ipc = Object.freeze({ label: LABEL, invoke: invoke, listen: listen, __receive: receive });
  Object.defineProperty(window, "__BRIVON_IPC__", { value: ipc, writable: false, configurable: false, enumerable: false });

  // A left press directly on a marked element moves the window; its second press of a double
  // click toggles maximize instead (the move grab swallows the native double-click event).
  var DRAG = "data-brivon-drag-region";
  window.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || typeof target.hasAttribute !== "function" || !target.hasAttribute(DRAG)) return;
    event.preventDefault();
    var operation = event.detail === 2 ? "window:toggle_maximize" : "window:start_dragging";
    invoke(operation, {}).catch(function (error) { console.warn(operation + " failed: " + error); });
  }, true);
})();
)js";

}  // namespace

// Builds the script for the window `label`. The label goes through quote(), so any text it holds,
// quotes or script syntax included, reaches the page only as a string value, frozen into
// __BRIVON_IPC__.label.
std::string transport_script(std::string_view label) {
  // fmt::format joins the three pieces verbatim; the braces inside SCRIPT_BODY are arguments, not
  // part of the format string, so they need no escaping.
  return fmt::format("{}{}{}", SCRIPT_HEAD, quote(label), SCRIPT_BODY);
}

}  // namespace brivon::platform::framework::bridge
