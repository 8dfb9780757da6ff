// The facilities' calls on the page object: one namespace per facility, one
// method per operation, named in camel case ("window:is-maximized" ->
// window.__KELNIR__.window.isMaximized(args)). docs/page-api.md documents
// each call.
#include <nlohmann/json.hpp>

#include <string>

#include "page_api_facilities.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::page_api::detail {
namespace {

namespace v = acl::vocab;

// Copies each operation name into a JSON array, in the order the vocabulary lists them.
template <class Operations>
nlohmann::ordered_json names(const Operations& operations) {
  auto out = nlohmann::ordered_json::array();
  for (auto op : operations) out.push_back(std::string(op));
  return out;
}

// Maps each facility name to its operation names. The window namespace joins queries, actions and
// the internal toggle-maximize operation. ordered_json keeps insertion order, so the namespaces
// appear in the script in this order.
nlohmann::ordered_json facility_table() {
  nlohmann::ordered_json table;
  auto window = names(v::window::queries);
  for (auto op : v::window::actions) window.push_back(std::string(op));
  window.push_back(std::string(v::window::internal_toggle_maximize));
  table[std::string(v::facility::window)] = window;
  table[std::string(v::facility::webview)] = names(v::webview::operations);
  table[std::string(v::facility::app)] = names(v::app::operations);
  table[std::string(v::facility::path)] = names(v::path::operations);
  table[std::string(v::facility::event)] = names(v::event::operations);
  table[std::string(v::facility::image)] = names(v::image::operations);
  table[std::string(v::facility::resources)] = names(v::resources::operations);
  table[std::string(v::facility::menu)] = names(v::menu::operations);
  table[std::string(v::facility::tray)] = names(v::tray::operations);
  table[std::string(v::facility::autostart)] = names(v::autostart::operations);
  table[std::string(v::facility::deep_link)] = names(v::deep_link::operations);
  table[std::string(v::facility::dialog)] = names(v::dialog::operations);
  table[std::string(v::facility::fs)] = names(v::fs::operations);
  table[std::string(v::facility::notification)] = names(v::notification::operations);
  table[std::string(v::facility::process)] = names(v::process::operations);
  table[std::string(v::facility::shell)] = names(v::shell::operations);
  table[std::string(v::facility::updater)] = names(v::updater::operations);
  table[std::string(v::facility::window_state)] = names(v::window_state::operations);
  return table;
}

// camel turns "-x" into "X", so "is-maximized" becomes isMaximized, and facility names are
// converted the same way. plain converts only top-level buffer values to number arrays and turns
// null or undefined into {}. The generic event namespace gets its own listen, which registers on
// the page first and on the native side second; if the native call fails, it removes the page
// listener and rethrows. It has to be assigned before the freeze, since in strict mode assigning
// to a frozen object throws. It also needs the table to have produced calls.event.
constexpr std::string_view kCalls = R"JS(
  var facilityCalls = (function () {
    var table = @TABLE@;
    function camel(name) {
      return name.replace(/-([a-z])/g, function (m, c) { return c.toUpperCase(); });
    }
    // Byte arrays travel as arrays of numbers.
    function plain(args) {
      if (args === undefined || args === null) return {};
      if (typeof args !== 'object' || Array.isArray(args)) return args;
      var out = {};
      Object.keys(args).forEach(function (key) {
        var value = args[key];
        if (value instanceof ArrayBuffer) value = Array.from(new Uint8Array(value));
        else if (ArrayBuffer.isView(value))
          value = Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
        out[key] = value;
      });
      return out;
    }
    var calls = {};
    Object.keys(table).forEach(function (facility) {
      var space = {};
      table[facility].forEach(function (operation) {
        space[camel(operation)] = function (args) { return invoke(facility + ':' + operation, plain(args)); };
      });
      calls[camel(facility)] = space;
    });
    // Registers the listener on the page and on the native side; resolves to
    // the function that removes it from both.
    calls.event.listen = function (event, handler) {
      var name = String(event);
      var stop = listen(name, handler);
      return invoke('event:listen', { event: name }).then(function (id) {
        return function () {
          stop();
          return invoke('event:unlisten', { event: name, id: id });
        };
      }, function (error) {
        stop();
        throw error;
      });
    };
    Object.keys(calls).forEach(function (key) { Object.freeze(calls[key]); });
    return calls;
  })();
)JS";

}  // namespace

// dump() gives a JSON literal, and the script embeds it directly as the table's value.
std::string facility_calls_script() {
  std::string out(kCalls);
  const std::string marker = "@TABLE@";
  out.replace(out.find(marker), marker.size(), facility_table().dump());
  return out;
}

}  // namespace shell::page_api::detail
