#include "shell/gtk/page_bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "shell/page_api.hpp"

namespace shell::gtk::bridge {
namespace {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Result<std::string> make_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("Failed to read the OS random source: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::vector<std::string> admitted_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> patterns;
  for (const auto& origin : origins) {
    // "scheme://host[:port]": the pattern names the scheme and host only.
    const auto host = origin.find("://");
    if (host == std::string::npos) continue;
    const auto port = origin.find(':', host + 3);
    patterns.push_back(origin.substr(0, port) + "/*");
  }
  return patterns;
}

std::string injected_script(std::string_view secret, std::string_view page_api_script,
                            const std::vector<std::string>& origins) {
  // The secret, the captured functions and the receiver live only in this
  // closure; the page API script connects to the transport and removes the
  // global at once, before any page script runs. The secret is hex, so it is
  // put into the message texts as it is and never passes through a function
  // the page could replace (JSON.stringify would ask Object.prototype.toJSON).
  constexpr std::string_view kClosure = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  if (@ORIGINS@.indexOf(location.protocol + '//' + location.host) < 0) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var call = Function.prototype.call;
  var post = call.bind(handler.postMessage, handler);
  var then = call.bind(Promise.prototype.then);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var secret = '@SECRET@';
  var receiver = null;

  var failure = function (e) {
    return e !== null && typeof e === 'object' && typeof e.message === 'string' ? e.message : 'Refused';
  };
  // Replies come as the text of the message's rejection: a JSON array is
  // the reply, any other text a refusal.
  var replyOf = function (e) {
    var text = failure(e);
    var reply = null;
    try { reply = parse(text); } catch (x) { reply = null; }
    return reply !== null && typeof reply === 'object' ? reply : text;
  };
  var send = function (message) {
    var id = message.id;
    var text = '{"secret":"' + secret + '","message":' + stringify(message) + '}';
    then(post(text), function () { receiver.answer(id, false, 'No answer'); }, function (e) {
      var reply = replyOf(e);
      if (typeof reply === 'string') receiver.answer(id, false, reply);
      else if (reply[0] === true) receiver.answer(id, true, reply[1]);
      else receiver.answer(id, false, typeof reply[1] === 'string' ? reply[1] : 'No answer');
    });
  };
  // One events message always waits for the next batch; a refusal ends it.
  var pump = function () {
    then(post('{"secret":"' + secret + '","events":true}'), function () {}, function (e) {
      var batch = replyOf(e);
      if (typeof batch === 'string') return;
      pump();
      for (var i = 0; i < batch.length; i++) receiver.event(batch[i][0], batch[i][1]);
    });
  };
  Object.defineProperty(window, '@TRANSPORT@', {
    value: function (r) {
      if (receiver !== null || r === null || typeof r !== 'object') return undefined;
      receiver = r;
      pump();
      return send;
    },
    configurable: true,
    writable: true
  });
})();
)JS";
  // The page API script ends the closure's work; outside an admitted origin
  // it must not run either.
  const std::string admitted_list = nlohmann::json(origins).dump();
  std::string s(kClosure);
  auto put = [&s](std::string_view name, std::string_view value) {
    const auto at = s.find(name);
    s.replace(at, name.size(), value);
  };
  put("@HANDLER@", kHandlerName);
  put("@SECRET@", secret);
  put("@TRANSPORT@", page_api::kTransportName);
  put("@ORIGINS@", admitted_list);
  s += "if (" + admitted_list + ".indexOf(location.protocol + '//' + location.host) >= 0) {\n";
  s += page_api_script;
  s += "\n}\n";
  return s;
}

Result<nlohmann::json> parse_message_text(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return fail("page message is too large");
  // Nesting is counted outside strings before the parser sees the text.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxMessageDepth) return fail("page message is nested too deeply");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("page message is not JSON");
  return value;
}

Result<Envelope> open_envelope(const nlohmann::json& envelope, std::string_view secret) {
  if (!envelope.is_object()) return fail("not a bridge message");
  auto s = envelope.find("secret");
  if (s == envelope.end() || !s->is_string() || !constant_time_equal(s->get_ref<const std::string&>(), secret))
    return fail("not a bridge message");
  if (auto m = envelope.find("message"); m != envelope.end()) return Envelope{Envelope::Kind::call, *m};
  if (auto e = envelope.find("events"); e != envelope.end() && *e == true) return Envelope{Envelope::Kind::events, {}};
  return fail("not a bridge message");
}

namespace {
// ASCII only, and text that is not valid UTF-8 replaced, so no answer fails
// to serialise.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

std::string answer_text(const InvokeResolver::Answer& answer) {
  if (answer) return dump(nlohmann::ordered_json::array({true, *answer}));
  return dump(nlohmann::ordered_json::array({false, answer.error()}));
}

std::string event_text(std::string_view event, const nlohmann::ordered_json& payload) {
  return dump(nlohmann::ordered_json::array({std::string(event), payload}));
}

std::string events_reply(const std::vector<std::string>& events) {
  std::string out = "[";
  for (const auto& e : events) {
    if (out.size() > 1) out += ',';
    out += e;
  }
  out += ']';
  return out;
}

}  // namespace shell::gtk::bridge
