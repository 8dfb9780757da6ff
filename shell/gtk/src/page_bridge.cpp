#include "shell/gtk/page_bridge.hpp"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
  var isArray = Array.isArray;
  var keys = Object.keys;
  var slice = call.bind(String.prototype.slice);
  var unitAt = call.bind(String.prototype.charCodeAt);
  var secret = '@SECRET@';
  var receiver = null;
  // Long texts travel beside the message's JSON; the JSON holds this mark
  // and the text's place among them instead.
  var longText = @LONG_TEXT@;
  var longMark = '\u0000' + secret + ':';

  var failure = function (e) {
    return e !== null && typeof e === 'object' && typeof e.message === 'string' ? e.message : 'Refused';
  };
  // Replies come as the text of the message's rejection: a JSON array is
  // the reply, any other text a refusal.
  var replyOf = function (text) {
    var reply = null;
    try { reply = parse(text); } catch (x) { reply = null; }
    return reply !== null && typeof reply === 'object' ? reply : text;
  };
  // Whether a long text sits in the first levels of `value` (where a
  // command's arguments hold them); deeper ones go inside the JSON.
  var holdsLongText = function (value, levels) {
    if (typeof value === 'string') return value.length >= longText;
    if (value === null || typeof value !== 'object' || levels === 0) return false;
    var i;
    if (isArray(value)) {
      for (i = 0; i < value.length; i++) if (holdsLongText(value[i], levels - 1)) return true;
      return false;
    }
    var names = keys(value);
    for (i = 0; i < names.length; i++) if (holdsLongText(value[names[i]], levels - 1)) return true;
    return false;
  };
  var payloadOf = function (message) {
    var found = false;
    try { found = holdsLongText(message, 4); } catch (x) { found = false; }
    var texts = [];
    var json = found ? stringify(message, function (key, value) {
      if (typeof value !== 'string' || value.length < longText) return value;
      texts[texts.length] = value;
      return longMark + (texts.length - 1);
    }) : stringify(message);
    var envelope = '{"secret":"' + secret + '","message":' + json + '}';
    if (texts.length === 0) return envelope;
    var payload = [envelope];
    for (var i = 0; i < texts.length; i++) payload[i + 1] = texts[i];
    return payload;
  };
  var settle = function (id, text) {
    if (text.length > 0 && text[0] === '\u0001') {
      receiver.answer(id, true, slice(text, 1));
      return;
    }
    var reply = replyOf(text);
    if (typeof reply === 'string') receiver.answer(id, false, reply);
    else if (reply[0] === true) receiver.answer(id, true, reply[1]);
    else receiver.answer(id, false, typeof reply[1] === 'string' ? reply[1] : 'No answer');
  };
  // A long answer comes in parts: each but the last names the answer, whose
  // next part is asked for until the last has come.
  var collect = function (id, text, before) {
    var mark = text.length > 0 ? text[0] : '';
    if (mark === '\u0003') {
      settle(id, before + slice(text, 1));
      return;
    }
    if (mark !== '\u0002') {
      settle(id, text);
      return;
    }
    var name = '';
    var i = 1;
    for (; i < text.length && text[i] !== ':'; i++) name += text[i];
    var sofar = before + slice(text, i + 1);
    then(post('{"secret":"' + secret + '","part":' + name + '}'), function () { receiver.answer(id, false, 'No answer'); },
         function (e) { collect(id, failure(e), sofar); });
  };
  // A large message goes in parts of at most partUnits units, each posted
  // once the one before was taken, so the window reads one part at a time
  // and stays live between them. The first part's reply names the message.
  var partUnits = @PART_UNITS@;
  var sendParts = function (texts, none, answered) {
    var t = 0, from = 0, name = '0', seq = 0;
    var next = function () {
      var text = texts[t];
      var end = from + partUnits;
      if (end >= text.length) {
        end = text.length;
      } else {
        var unit = unitAt(text, end - 1);
        if (unit >= 0xD800 && unit <= 0xDBFF) end -= 1;
      }
      var last = end === text.length && t === texts.length - 1;
      var header = '{"secret":"' + secret + '","sending":' + name + ',"seq":' + seq + ',"text":' + t +
                   (last ? ',"end":true}' : '}');
      var piece = slice(text, from, end);
      if (end === text.length) {
        t++;
        from = 0;
      } else {
        from = end;
      }
      seq++;
      then(post([header, piece]), none, last ? answered : function (e) {
        var taken = failure(e);
        if (taken.length < 2 || taken[0] !== '\u0004') {
          answered(e);
          return;
        }
        name = slice(taken, 1);
        next();
      });
    };
    next();
  };
  var send = function (message) {
    var id = message.id;
    var none = function () { receiver.answer(id, false, 'No answer'); };
    var answered = function (e) { collect(id, failure(e), ''); };
    var payload = payloadOf(message);
    var texts = typeof payload === 'string' ? [payload] : payload;
    var units = 0;
    for (var i = 0; i < texts.length; i++) units += texts[i].length;
    if (units <= partUnits) then(post(payload), none, answered);
    else sendParts(texts, none, answered);
  };
  // One events message always waits for the next batch; a refusal ends it.
  var pump = function () {
    then(post('{"secret":"' + secret + '","events":true}'), function () {}, function (e) {
      var batch = replyOf(failure(e));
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
  put("@LONG_TEXT@", std::to_string(kLongTextUnits));
  put("@PART_UNITS@", std::to_string(kMessagePartUnits));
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

Result<Envelope> open_envelope(nlohmann::json envelope, std::string_view secret) {
  if (!envelope.is_object()) return fail("not a bridge message");
  auto s = envelope.find("secret");
  if (s == envelope.end() || !s->is_string() || !constant_time_equal(s->get_ref<const std::string&>(), secret))
    return fail("not a bridge message");
  if (auto m = envelope.find("message"); m != envelope.end()) return Envelope{Envelope::Kind::call, std::move(*m)};
  if (auto e = envelope.find("events"); e != envelope.end() && *e == true) return Envelope{Envelope::Kind::events, {}};
  if (auto m = envelope.find("sending"); m != envelope.end()) {
    auto count = [&envelope](const char* name) -> std::optional<std::uint64_t> {
      auto v = envelope.find(name);
      if (v == envelope.end() || !v->is_number_unsigned()) return std::nullopt;
      return v->get<std::uint64_t>();
    };
    const auto message = count("sending"), seq = count("seq"), text = count("text");
    auto end = envelope.find("end");
    if (!message || !seq || !text || (end != envelope.end() && *end != true)) return fail("not a bridge message");
    return Envelope{Envelope::Kind::sending, {}, 0, MessagePart{*message, *seq, *text, end != envelope.end()}};
  }
  if (auto p = envelope.find("part");
      p != envelope.end() && p->is_number_integer() && (p->is_number_unsigned() || p->get<std::int64_t>() >= 0))
    return Envelope{Envelope::Kind::part, {}, p->get<std::uint64_t>()};
  return fail("not a bridge message");
}

std::size_t MessageTexts::size() const {
  std::size_t total = envelope.size();
  for (const auto& text : long_texts) total += text.size();
  return total;
}

namespace {

// Puts the long texts where the marks "\0<secret>:<n>" stand, each once.
Status place_long_texts(nlohmann::json& value, std::vector<std::string>& texts, std::vector<bool>& placed,
                        std::string_view secret) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.size() <= secret.size() + 1 || text[0] != '\0' || text.compare(1, secret.size(), secret) != 0 ||
        text[secret.size() + 1] != ':')
      return {};
    const std::string_view digits = std::string_view(text).substr(secret.size() + 2);
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size() || n >= texts.size() || placed[n])
      return fail("not a bridge message");
    placed[n] = true;
    text = std::move(texts[n]);
    return {};
  }
  if (value.is_array() || value.is_object())
    for (auto& member : value)
      if (auto s = place_long_texts(member, texts, placed, secret); !s) return s;
  return {};
}

}  // namespace

Result<Envelope> decode_message(MessageTexts texts, std::string_view secret) {
  if (texts.long_texts.size() > kMaxLongTexts || texts.size() > kMaxMessageBytes)
    return fail("page message is too large");
  auto json = parse_message_text(texts.envelope);
  if (!json) return fail(json.error());
  texts.envelope = {};
  auto envelope = open_envelope(std::move(*json), secret);
  if (!envelope || texts.long_texts.empty()) return envelope;
  std::vector<bool> placed(texts.long_texts.size(), false);
  if (auto s = place_long_texts(envelope->message, texts.long_texts, placed, secret); !s) return fail(s.error());
  if (std::find(placed.begin(), placed.end(), false) != placed.end()) return fail("not a bridge message");
  return envelope;
}

namespace {
// ASCII only, and text that is not valid UTF-8 replaced, so no answer fails
// to serialise.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// A text the reply can carry as it is: the reply is a C string of UTF-8.
bool plain_text(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}
}  // namespace

std::string answer_text(const InvokeResolver::Answer& answer) {
  if (!answer) return "[false," + dump(answer.error()) + "]";
  if (answer->is_string()) {
    const auto& text = answer->get_ref<const std::string&>();
    if (plain_text(text)) {
      std::string reply;
      reply.reserve(text.size() + 1);
      reply += kTextAnswerMark;
      reply += text;
      return reply;
    }
  }
  return "[true," + dump(*answer) + "]";
}

std::size_t reply_part_end(std::string_view text, std::size_t from, std::size_t limit) {
  if (text.size() - from <= limit) return text.size();
  auto end = from + limit;
  // Back to the start of the character the cut would split.
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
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
