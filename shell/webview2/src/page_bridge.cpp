/*
 * Builds and checks the text that passes between the host and the page over WebView2's web
 * messages. make_secret draws the per-launch secret. injected_script puts that secret, the
 * admitted origins and the transport's global name into a JavaScript closure, then appends the
 * page API script. read_page_message accepts only page text that carries the same secret. Answers
 * and events go the other way as JSON text from answer_json and event_json, in the shape the
 * closure's listener reads.
 */
#include "page_bridge.hpp"

#include <array>

#include "shell/os_random.hpp"
#include "shell/page_message_text.hpp"

namespace shell::webview2::bridge {
namespace {

// ASCII only, and text that is not valid UTF-8 replaced, so no answer fails
// to serialise.
std::string dump(const nlohmann::ordered_json& value) {
  // An indent of -1 means no newlines or indentation, so each message is one compact line.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Result<std::string> make_secret() {
  // 32 bytes give 256 bits. Each byte becomes two lowercase hex digits, high nibble first, so 0xA5
  // becomes "a5" and the result has 64 characters.
  std::array<std::uint8_t, 32> bytes{};
  if (auto s = fill_os_random(bytes); !s) return fail(s.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (auto b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string injected_script(std::string_view secret, std::string_view page_api_script,
                            const std::vector<std::string>& origins) {
  // The secret, the captured functions and the receiver live only in this
  // closure; the page API script connects to the transport and removes the
  // global before any page script runs. The secret is hex and goes into the
  // message text as it is, through no function the page could replace.
  constexpr std::string_view kClosure = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  if (@ORIGINS@.indexOf(location.protocol + '//' + location.host) < 0) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var call = Function.prototype.call;
  var post = call.bind(webview.postMessage, webview);
  var listen = call.bind(webview.addEventListener, webview);
  var stringify = JSON.stringify;
  var secret = '@SECRET@';
  var receiver = null;
  listen('message', function (e) {
    var d = e.data;
    if (receiver === null || d === null || typeof d !== 'object') return;
    if (d.kind === 'answer') receiver.answer(d.id, d.ok === true, d.value);
    else if (d.kind === 'event') receiver.event(d.event, d.payload);
  });
  Object.defineProperty(window, '@TRANSPORT@', {
    value: function (r) {
      if (receiver !== null || r === null || typeof r !== 'object') return undefined;
      receiver = r;
      post('{"secret":"' + secret + '","ready":true}');
      return function (message) {
        post('{"secret":"' + secret + '","message":' + stringify(message) + '}');
      };
    },
    configurable: true,
    writable: true
  });
})();
)JS";
  // A JSON array literal of escaped strings is also a valid JavaScript array, so the script can
  // call indexOf on it directly.
  const std::string admitted_list = nlohmann::json(origins).dump();
  std::string s(kClosure);
  // Replaces the first occurrence of a placeholder; each placeholder appears exactly once in
  // kClosure.
  auto put = [&s](std::string_view name, std::string_view value) {
    const auto at = s.find(name);
    s.replace(at, name.size(), value);
  };
  put("@ORIGINS@", admitted_list);
  put("@SECRET@", secret);
  put("@TRANSPORT@", page_api::kTransportName);
  // Outside an admitted origin (and in frames) the page API must not run either.
  s += "if (window.top === window && " + admitted_list + ".indexOf(location.protocol + '//' + location.host) >= 0) {\n";
  s += page_api_script;
  s += "\n}\n";
  return s;
}

Result<PageMessage> read_page_message(std::string_view text, std::string_view secret) {
  auto json = parse_page_message_text(text);
  // Failures of the text itself, such as bad JSON, come back with their own message.
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("not a bridge message");
  auto s = json->find("secret");
  // A missing secret, a non-string one and a wrong one all give the same error, so the reply does
  // not show which check failed.
  if (s == json->end() || !s->is_string() || !secrets_equal(s->get_ref<const std::string&>(), secret))
    return fail("not a bridge message");
  // A ready message needs only the secret; a "ready" of false or any other value falls through to
  // the message check.
  if (auto ready = json->find("ready"); ready != json->end() && *ready == true)
    return PageMessage{PageMessage::Kind::ready, {}};
  auto m = json->find("message");
  if (m == json->end()) return fail("not a bridge message");
  // The member is moved out of the parsed object; page_api::parse_message decides whether it is a
  // valid call.
  auto call = page_api::parse_message(std::move(*m));
  if (!call) return fail(call.error());
  return PageMessage{PageMessage::Kind::call, std::move(*call)};
}

std::optional<std::uint64_t> claimed_call_id(std::string_view text) {
  // The secret is not checked here, so a refused call can still be answered and its promise
  // settled. Only a non-negative integer id counts.
  auto json = parse_page_message_text(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto m = json->find("message");
  if (m == json->end() || !m->is_object()) return std::nullopt;
  auto id = m->find("id");
  if (id == m->end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::string answer_json(std::uint64_t id, const InvokeResolver::Answer& answer) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["kind"] = "answer";
  reply["id"] = id;
  // ok follows whether the answer holds a value, and value holds either the result or the error;
  // the listener passes d.ok === true and d.value on to the receiver.
  reply["ok"] = answer.has_value();
  if (answer)
    reply["value"] = *answer;
  else
    reply["value"] = answer.error();
  return dump(reply);
}

std::string event_json(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["kind"] = "event";
  reply["event"] = std::string(event);
  reply["payload"] = payload;
  return dump(reply);
}

}  // namespace shell::webview2::bridge
