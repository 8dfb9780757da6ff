/*
 * Supplies the script that builds the page's call object and parses the messages it sends back.
 * The script takes the transport connector from a global, deletes that global, and connects with
 * answer and event callbacks, getting a send function in return. invoke numbers each call, keeps
 * its promise in a pending map until answer settles it by id, and sends binary buffers as Base64
 * in "raw" and anything else as "args". The frozen object is then installed as a non-writable,
 * non-configurable global, and it carries the facility namespaces too. parse_message is the
 * native-side counterpart that checks and unpacks those messages.
 */
#include "shell/page_api.hpp"

#include "page_api_facilities.hpp"

#include <array>

namespace shell::page_api {

namespace {

// The page side. Connects to the back end's transport once and removes the
// global, so later page scripts cannot reach the transport directly. Answers
// and events come back only through the receiver handed to the transport,
// never through a name on the page's global scope.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__KELNIR__) return;
  var connect = window.__KELNIR_TRANSPORT__;
  if (typeof connect !== 'function') return;
  try { delete window.__KELNIR_TRANSPORT__; } catch (e) { window.__KELNIR_TRANSPORT__ = undefined; }

  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;

  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (typeof command !== 'string' || command.length === 0) {
        reject('invoke needs a command name');
        return;
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      var message = { id: id, cmd: command };
      if (args instanceof ArrayBuffer) {
        message.raw = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined ? {} : args;
      }
      try {
        send(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function answer(id, ok, value) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }

  // handler receives { event, payload }; the result removes the listener.
  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return function unlisten() { listeners.delete(id); };
  }

  function deliver(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try { entry.handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function emit(event, payload) {
    return invoke('event:emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  var send = connect({ answer: answer, event: deliver });
  if (typeof send !== 'function') return;

@FACILITY_CALLS@
  var api = { invoke: invoke, listen: listen, emit: emit };
  Object.keys(facilityCalls).forEach(function (key) { api[key] = facilityCalls[key]; });
  Object.defineProperty(window, '__KELNIR__', {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static constexpr auto kTable = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return fail("raw bytes are not valid Base64");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Emits a byte each time eight bits are buffered. Bits shifted out of the top of buffer do not
    // matter, because only the low bits + 8 are read. Four characters give 24 bits, or three
    // bytes; two characters give 12 bits, one byte plus four leftover bits that are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Six leftover bits mean a lone final character, for example a length of 1 or 5, which cannot
  // form a byte and is refused.
  if (bits >= 6) return fail("raw bytes are not valid Base64");
  return out;
}

std::string with_facility_calls(std::string_view calls) {
  std::string out(kScript);
  const std::string marker = "@FACILITY_CALLS@";
  // The marker occurs once in kScript, and the replace relies on find locating it.
  out.replace(out.find(marker), marker.size(), calls);
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the process.
std::string_view script() {
  static const std::string text = with_facility_calls(detail::facility_calls_script());
  return text;
}

// The same script with no facility namespaces, so the page object offers only invoke, listen and
// emit.
std::string_view core_script() {
  static const std::string text = with_facility_calls("  var facilityCalls = {};\n");
  return text;
}

Result<TransportMessage> parse_message(nlohmann::json message) {
  if (!message.is_object()) return fail("page message is not an object");
  const auto id = message.find("id");
  // nlohmann reports both signed and unsigned integers as integers, so a negative signed id is
  // refused here.
  if (id == message.end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0))
    return fail("page message has no call id");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("page message has no command name");
  TransportMessage parsed{id->get<std::uint64_t>(), std::move(cmd->get_ref<std::string&>()), nlohmann::json::object()};
  // When both are present, "raw" takes precedence over "args"; with neither, the body stays an
  // empty object. A non-string "raw" reports the same error text as bad Base64.
  if (const auto raw = message.find("raw"); raw != message.end()) {
    if (!raw->is_string()) return fail("raw bytes are not valid Base64");
    auto bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return fail(bytes.error());
    parsed.body = std::move(*bytes);
  } else if (const auto args = message.find("args"); args != message.end()) {
    parsed.body = std::move(*args);
  }
  return parsed;
}

}  // namespace shell::page_api
