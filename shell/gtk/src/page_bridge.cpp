/*
 * Produces the two scripts that carry calls from a page to the window, and the native half that
 * checks what they post. The bridge script runs in its own script world, claims a per-document
 * secret and posts JSON envelopes to the window: a claim, a call, a batch of calls, a wait for
 * events, one part of a large message, or a request for a reply's next part. The page script runs
 * in the page's world and reaches the bridge only through a shared element that the bridge hands
 * it. On the native side, claim_of reads the claim, and decode_message bounds, parses and opens
 * each envelope against that secret and restores long texts. The remaining functions build the
 * reply texts that the scripts parse.
 */
#include "shell/gtk/page_bridge.hpp"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "shell/page_api.hpp"
#include "shell/page_message_text.hpp"

namespace shell::gtk::bridge {

// Reads 32 bytes with getrandom, looping over short reads and retrying a read cut short by a
// signal (EINTR). It renders them as 64 lowercase hex digits, high nibble first, so the byte 0xA7
// gives "a7". Any other read error ends in a failure that carries strerror's text.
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

// Each origin gives the pattern for its scheme and host with any path after them. The result keeps
// the input order and skips entries without "://", so it may be shorter than the input.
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

namespace {

// Replaces only the first occurrence of name. Each name must appear in script: if find gives npos,
// replace throws std::out_of_range.
void put(std::string& script, std::string_view name, std::string_view value) {
  const auto at = script.find(name);
  script.replace(at, name.size(), value);
}

}  // namespace

std::string bridge_script(const std::vector<std::string>& origins) {
  // Runs in the bridge's own script world, where no page script runs: its
  // prototypes and globals are its own, and only it can reach the message
  // handler. The per-document secret is drawn here and claimed at once; it
  // never leaves this closure except inside the messages to the window.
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
  var slice = call.bind(String.prototype.slice);
  var unitAt = call.bind(String.prototype.charCodeAt);
  var hex = function (count) {
    var bytes = crypto.getRandomValues(new Uint8Array(count));
    var digits = '0123456789abcdef', text = '';
    for (var i = 0; i < bytes.length; i++) text += digits[bytes[i] >> 4] + digits[bytes[i] & 15];
    return text;
  };
  var isHex = function (text) {
    if (typeof text !== 'string' || text.length < 16 || text.length > 128) return false;
    for (var i = 0; i < text.length; i++) {
      var c = unitAt(text, i);
      if (!((c >= 48 && c <= 57) || (c >= 97 && c <= 102))) return false;
    }
    return true;
  };
  var secret = hex(32);
  var ignore = function () {};
  // The window takes the first claim after a document is shown, and only
  // that secret until the next document.
  then(post('{"claim":"' + secret + '"}'), ignore, ignore);

  // This world and the page's half share a detached element holding two
  // text nodes: a side puts a head and a body text into them and dispatches
  // an event on the element, whose listener in the other world reads them
  // at once. Texts pass as DOM strings: nothing is cloned or leaves the
  // process on the way, unlike a message port.
  var data = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data');
  var getData = call.bind(data.get), setData = call.bind(data.set);
  var shared = document.createElement('span');
  var head = shared.appendChild(document.createTextNode(''));
  var body = shared.appendChild(document.createTextNode(''));
  var toPage = function (type, headText, bodyText) {
    setData(head, headText);
    setData(body, bodyText);
    shared.dispatchEvent(new Event(type));
  };
  // "a": the reply text of call `head`, which the page's half reads; "f": a
  // refusal text as it is; "e": a batch of events as JSON.
  var receiver = {
    refuse: function (id, text) { toPage('f', String(id), text); },
    reply: function (id, text) { toPage('a', String(id), text); }
  };

  var failure = function (e) {
    return e !== null && typeof e === 'object' && typeof e.message === 'string' ? e.message : 'Refused';
  };
  // Replies come as the text of the message's rejection; the page's half
  // reads them.
  var settle = function (id, text) { receiver.reply(id, text); };
  // A long reply comes in parts: each but the last names the reply, whose
  // next part is asked for until the last has come; then `done` gets it
  // whole (or the refusal that came instead), `none` when no reply came.
  var whole = function (text, before, done, none) {
    var mark = text.length > 0 ? text[0] : '';
    if (mark === '\u0003') {
      done(before + slice(text, 1));
      return;
    }
    if (mark !== '\u0002') {
      done(text);
      return;
    }
    var name = '';
    var i = 1;
    for (; i < text.length && text[i] !== ':'; i++) name += text[i];
    var sofar = before + slice(text, i + 1);
    then(post('{"secret":"' + secret + '","part":' + name + '}'), none,
         function (e) { whole(failure(e), sofar, done, none); });
  };
  var collect = function (id, text) {
    whole(text, '', function (reply) { settle(id, reply); }, function () { receiver.refuse(id, 'No answer'); });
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
  // The page's half hands over each long text of a call ("t"), then the
  // call ("c": head "<mark>:<id>", body the call's JSON with each long text
  // replaced by "\0<mark>:<n>").
  var longTexts = [];
  var takeLongText = function () {
    longTexts.push(getData(body));
    setData(body, '');
  };
  var alone = function (id, mark, json, taken) {
    var none = function () { receiver.refuse(id, 'No answer'); };
    var answered = function (e) { collect(id, failure(e)); };
    var texts = ['{"secret":"' + secret + '","mark":"' + mark + '","message":' + json + '}'];
    for (var i = 0; i < taken.length; i++) texts.push(taken[i]);
    var units = 0;
    for (i = 0; i < texts.length; i++) units += texts[i].length;
    if (units <= partUnits) then(post(texts.length === 1 ? texts[0] : texts), none, answered);
    else sendParts(texts, none, answered);
  };
  // Small calls handed over in one task wait for its end and go together:
  // one message instead of one each. Their reply is a JSON array of answer
  // entries, which the page's half reads like an events batch; answers that
  // come later follow through the events message.
  var batchCalls = @BATCH_CALLS@, batchUnits = @BATCH_UNITS@, callUnits = @CALL_UNITS@;
  var gathered = [], gatheredUnits = 0, flushDue = false;
  var taskEnd = Promise.resolve();
  var flush = function () {
    var calls = gathered;
    gathered = [];
    gatheredUnits = 0;
    if (calls.length === 0) return;
    if (calls.length === 1) {
      alone(calls[0].id, calls[0].mark, calls[0].json, []);
      return;
    }
    var text = '[{"secret":"' + secret + '","calls":' + calls.length + '}';
    for (var i = 0; i < calls.length; i++) text += ',' + calls[i].json;
    text += ']';
    var refuseAll = function (why) {
      for (var i = 0; i < calls.length; i++) receiver.refuse(calls[i].id, why);
    };
    var none = function () { refuseAll('No answer'); };
    then(post(text), none, function (e) {
      whole(failure(e), '', function (reply) {
        if (reply.length > 0 && reply[0] === '[') toPage('e', '', reply);
        else refuseAll(reply);
      }, none);
    });
  };
  var endOfTask = function () {
    flushDue = false;
    flush();
  };
  var send = function () {
    var about = getData(head), json = getData(body);
    setData(body, '');
    var taken = longTexts;
    longTexts = [];
    var colon = about.indexOf(':');
    var mark = slice(about, 0, colon < 0 ? 0 : colon), id = null;
    try { id = parse(slice(about, colon + 1)); } catch (x) { id = null; }
    if (colon < 0 || typeof id !== 'number') return;
    if (!isHex(mark)) {
      receiver.refuse(id, 'Refused');
      return;
    }
    if (taken.length > 0 || json.length > callUnits) {
      // Those handed over before it go first.
      flush();
      alone(id, mark, json, taken);
      return;
    }
    if (gathered.length === batchCalls || gatheredUnits + json.length > batchUnits) flush();
    gathered.push({ id: id, mark: mark, json: json });
    gatheredUnits += json.length + 1;
    if (!flushDue) {
      flushDue = true;
      then(taskEnd, endOfTask);
    }
  };
  // One events message always waits for the next batch; a refusal ends it.
  // A batch is a JSON array, a long one in parts; anything else is a
  // refusal.
  var pump = function () {
    then(post('{"secret":"' + secret + '","events":true}'), ignore, function (e) {
      whole(failure(e), '', function (batch) {
        if (batch.length === 0 || batch[0] !== '[') return;
        pump();
        toPage('e', '', batch);
      }, ignore);
    });
  };
  shared.addEventListener('t', takeLongText);
  shared.addEventListener('c', send);
  pump();
  // The element goes to the page's half in this document's main world, which
  // takes it (and cancels the event) at its start; when it has not run yet,
  // it asks once it does.
  var handOver = function () {
    return !window.dispatchEvent(new MouseEvent('@PORT_EVENT@', { cancelable: true, relatedTarget: shared }));
  };
  if (!handOver()) {
    var ready = function () {
      if (handOver()) window.removeEventListener('@READY_EVENT@', ready, true);
    };
    window.addEventListener('@READY_EVENT@', ready, true);
  }
})();
)JS";
  // put replaces one occurrence at a time, so @READY_EVENT@, which the closure names twice (once
  // to add the ready listener and once to remove it), is put twice; every other name appears once.
  // The origins go in as their JSON array, which is also a valid JavaScript array literal, and the
  // numeric bounds go in as decimal text.
  std::string s(kClosure);
  put(s, "@ORIGINS@", nlohmann::json(origins).dump());
  put(s, "@HANDLER@", kHandlerName);
  put(s, "@PART_UNITS@", std::to_string(kMessagePartUnits));
  put(s, "@BATCH_CALLS@", std::to_string(kMaxBatchCalls));
  put(s, "@BATCH_UNITS@", std::to_string(kBatchUnits));
  put(s, "@CALL_UNITS@", std::to_string(kBatchCallUnits));
  put(s, "@PORT_EVENT@", kPortEvent);
  put(s, "@READY_EVENT@", kReadyEvent);
  put(s, "@READY_EVENT@", kReadyEvent);
  return s;
}

// The page's half draws its own 16-byte mark, 32 hex digits, to name its calls. The bridge refuses
// a call whose mark is not 16 to 128 lowercase hex digits. A text of at least @MEDIUM_TEXT@ units
// goes beside the call when it reaches @LONG_TEXT@ units, or when fewer than @MEDIUM_BESIDE@ texts
// are already beside. In the call's JSON its place then holds "\0<mark>:<n>", with n its index,
// which place_long_texts undoes.
std::string page_script(std::string_view page_api_script, const std::vector<std::string>& origins) {
  // The page's half: it holds no secret and can reach no handler, only the
  // element the bridge's world hands over; all it does a page could do
  // through the page object anyway. It turns a call into JSON with the long
  // texts beside it, so the bridge's world never runs a page's toJSON or
  // getters, and it reads the replies, so their values are made in the
  // page's world.
  constexpr std::string_view kClosure = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  if (@ORIGINS@.indexOf(location.protocol + '//' + location.host) < 0) return;
  var call = Function.prototype.call;
  var listen = call.bind(EventTarget.prototype.addEventListener);
  var unlisten = call.bind(EventTarget.prototype.removeEventListener);
  var dispatch = call.bind(EventTarget.prototype.dispatchEvent);
  var cancel = call.bind(Event.prototype.preventDefault);
  var stop = call.bind(Event.prototype.stopImmediatePropagation);
  var relatedOf = call.bind(Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get);
  var data = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data');
  var getData = call.bind(data.get), setData = call.bind(data.set);
  var firstChild = call.bind(Object.getOwnPropertyDescriptor(Node.prototype, 'firstChild').get);
  var lastChild = call.bind(Object.getOwnPropertyDescriptor(Node.prototype, 'lastChild').get);
  var PlainEvent = Event;
  var isText = call.bind(Object.prototype.isPrototypeOf, Text.prototype);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var slice = call.bind(String.prototype.slice);
  var isArray = Array.isArray;
  var keys = Object.keys;
  var bytes = crypto.getRandomValues(new Uint8Array(16));
  var digits = '0123456789abcdef', mark = '';
  for (var b = 0; b < bytes.length; b++) mark += digits[bytes[b] >> 4] + digits[bytes[b] & 15];
  var longMark = '\u0000' + mark + ':';
  var longText = @LONG_TEXT@, mediumText = @MEDIUM_TEXT@, mediumBeside = @MEDIUM_BESIDE@;
  var shared = null, head = null, body = null;
  var receiver = null;
  var toBridge = function (type, headText, bodyText) {
    setData(head, headText);
    setData(body, bodyText);
    dispatch(shared, new PlainEvent(type));
  };
  // What the bridge's world put there, taken once.
  var taken = function () {
    var text = getData(body);
    setData(body, '');
    return text;
  };
  // A reply text: the mark and a text as it is, or a JSON array
  // [true, value] / [false, error]; any other text is a refusal.
  var replyOf = function (text) {
    var reply = null;
    try { reply = parse(text); } catch (x) { reply = null; }
    return reply !== null && typeof reply === 'object' ? reply : text;
  };
  var settled = function () {
    var id = +getData(head), text = taken();
    if (receiver === null) return;
    if (text.length > 0 && text[0] === '\u0001') {
      receiver.answer(id, true, slice(text, 1));
      return;
    }
    var reply = replyOf(text);
    if (typeof reply === 'string') receiver.answer(id, false, reply);
    else if (reply[0] === true) receiver.answer(id, true, reply[1]);
    else receiver.answer(id, false, typeof reply[1] === 'string' ? reply[1] : 'No answer');
  };
  var refused = function () {
    var id = +getData(head), text = taken();
    if (receiver !== null) receiver.answer(id, false, text);
  };
  // Events ["name", payload], and answers [id, ok, value] of calls that
  // went together with others.
  var events = function () {
    var batch = replyOf(taken());
    if (receiver === null || typeof batch === 'string') return;
    for (var i = 0; i < batch.length; i++) {
      var entry = batch[i];
      if (typeof entry[0] !== 'number') receiver.event(entry[0], entry[1]);
      else if (entry[1] === true) receiver.answer(entry[0], true, entry[2]);
      else receiver.answer(entry[0], false, typeof entry[2] === 'string' ? entry[2] : 'No answer');
    }
  };
  var take = function (e) {
    var element = relatedOf(e);
    if (shared !== null || element === null) return;
    var first = firstChild(element), last = lastChild(element);
    if (!isText(first) || !isText(last) || first === last) return;
    shared = element;
    head = first;
    body = last;
    cancel(e);
    stop(e);
    unlisten(window, '@PORT_EVENT@', take, true);
    listen(shared, 'a', settled);
    listen(shared, 'f', refused);
    listen(shared, 'e', events);
  };
  listen(window, '@PORT_EVENT@', take, true);
  dispatch(window, new Event('@READY_EVENT@'));

  // Whether a long text sits in the first levels of `value` (where a
  // command's arguments hold them); deeper ones go inside the JSON.
  var holdsLongText = function (value, levels) {
    if (typeof value === 'string') return value.length >= mediumText;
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
  var send = function (message) {
    if (shared === null) throw new Error('The page bridge is not connected');
    var found = false;
    try { found = holdsLongText(message, 4); } catch (x) { found = false; }
    var texts = [];
    var json = found ? stringify(message, function (key, value) {
      if (typeof value !== 'string' || value.length < mediumText) return value;
      if (value.length < longText && texts.length >= mediumBeside) return value;
      texts.push(value);
      return longMark + (texts.length - 1);
    }) : stringify(message);
    for (var i = 0; i < texts.length; i++) toBridge('t', '', texts[i]);
    toBridge('c', mark + ':' + stringify(message.id), json);
  };
  Object.defineProperty(window, '@TRANSPORT@', {
    value: function (r) {
      if (receiver !== null || r === null || typeof r !== 'object') return undefined;
      receiver = r;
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
  // @PORT_EVENT@ appears twice in this closure, to listen for the hand-over and to stop listening,
  // so it is put twice below; the other names appear once each.
  std::string s(kClosure);
  put(s, "@ORIGINS@", admitted_list);
  put(s, "@LONG_TEXT@", std::to_string(kLongTextUnits));
  put(s, "@MEDIUM_TEXT@", std::to_string(kMediumTextUnits));
  put(s, "@MEDIUM_BESIDE@", std::to_string(kMaxMediumTextsBeside));
  put(s, "@PORT_EVENT@", kPortEvent);
  put(s, "@PORT_EVENT@", kPortEvent);
  put(s, "@READY_EVENT@", kReadyEvent);
  put(s, "@TRANSPORT@", page_api::kTransportName);
  // The appended code lies after the closure's call, where the closure's early returns cannot stop
  // it. So it repeats the top-window and origin test with the same JSON list.
  s += "if (window.top === window && " + admitted_list + ".indexOf(location.protocol + '//' + location.host) >= 0) {\n";
  s += page_api_script;
  s += "\n}\n";
  return s;
}

// Gives the bridge the shared page message parser; decode_message parses every envelope through
// it.
Result<nlohmann::json> parse_message_text(std::string_view text) { return parse_page_message_text(text); }

namespace {

// False for a non-object head or an empty secret, so nothing passes before a claim. Otherwise the
// head's "secret" must be a string that secrets_equal accepts against the claimed one.
bool carries_secret(const nlohmann::json& head, std::string_view secret) {
  if (!head.is_object() || secret.empty()) return false;
  auto s = head.find("secret");
  return s != head.end() && s->is_string() && secrets_equal(s->get_ref<const std::string&>(), secret);
}

// [{ secret, calls: n }, call...]: the head counts the calls it carries.
Result<Envelope> open_batch(nlohmann::json batch, std::string_view secret) {
  if (batch.empty() || !carries_secret(batch.front(), secret)) return fail("not a bridge message");
  const auto calls = batch.front().find("calls");
  // batch.empty() was tested first, so size() - 1 cannot wrap. For example, [{secret, calls: 2},
  // a, b] has size 3 and count 2, which matches, and after the head is erased the envelope holds
  // [a, b]. A calls value that is negative, fractional, zero, above kMaxBatchCalls or different
  // from the count is refused.
  const std::size_t count = batch.size() - 1;
  if (calls == batch.front().end() || !calls->is_number_unsigned() || calls->get<std::uint64_t>() != count ||
      count == 0 || count > kMaxBatchCalls)
    return fail("not a bridge message");
  batch.erase(batch.begin());
  return Envelope{Envelope::Kind::batch, std::move(batch)};
}

}  // namespace

// The secret is checked before anything else, and an empty secret refuses every object. The kind
// is then chosen by key, in a fixed order: an array is a batch, then "message", "events",
// "sending" and "part". An object carrying several of these keys takes the first one in that
// order.
Result<Envelope> open_envelope(nlohmann::json envelope, std::string_view secret) {
  if (envelope.is_array()) return open_batch(std::move(envelope), secret);
  if (!envelope.is_object() || secret.empty()) return fail("not a bridge message");
  auto s = envelope.find("secret");
  if (s == envelope.end() || !s->is_string() || !secrets_equal(s->get_ref<const std::string&>(), secret))
    return fail("not a bridge message");
  if (auto m = envelope.find("message"); m != envelope.end()) {
    std::string mark;
    // A missing or non-string mark stays empty, and decode_message then refuses long texts for the
    // call.
    if (auto k = envelope.find("mark"); k != envelope.end() && k->is_string()) mark = k->get<std::string>();
    return Envelope{Envelope::Kind::call, std::move(*m), std::move(mark)};
  }
  // Only a JSON true counts; any other value falls through to the later keys.
  if (auto e = envelope.find("events"); e != envelope.end() && *e == true) return Envelope{Envelope::Kind::events, {}};
  if (auto m = envelope.find("sending"); m != envelope.end()) {
    // Yields a non-negative integer field. A missing field, a negative number or any non-integer
    // gives nullopt, and that refuses the part.
    auto count = [&envelope](const char* name) -> std::optional<std::uint64_t> {
      auto v = envelope.find(name);
      if (v == envelope.end() || !v->is_number_unsigned()) return std::nullopt;
      return v->get<std::uint64_t>();
    };
    const auto message = count("sending"), seq = count("seq"), text = count("text");
    auto end = envelope.find("end");
    // "end" may be absent or true, and any other value refuses the part. Its presence alone marks
    // the last part, just as the script adds "end":true only to the last one.
    if (!message || !seq || !text || (end != envelope.end() && *end != true)) return fail("not a bridge message");
    return Envelope{Envelope::Kind::sending, {}, {}, 0, MessagePart{*message, *seq, *text, end != envelope.end()}};
  }
  // Accepts a non-negative integer: an unsigned value as it is, and a signed one only when it is
  // at least zero. So -1 or 2.5 is refused before get<std::uint64_t>.
  if (auto p = envelope.find("part");
      p != envelope.end() && p->is_number_integer() && (p->is_number_unsigned() || p->get<std::int64_t>() >= 0))
    return Envelope{Envelope::Kind::part, {}, {}, p->get<std::uint64_t>()};
  return fail("not a bridge message");
}

// Accepts only the exact text the bridge script posts: {"claim":" (10 characters), then 64
// lowercase hex digits, then "} (2 characters), 76 in all. Spaces, other keys, uppercase digits or
// any other length give nullopt, even when the JSON would mean the same.
std::optional<std::string> claim_of(std::string_view envelope) {
  constexpr std::string_view kStart = "{\"claim\":\"", kEnd = "\"}";
  constexpr std::size_t kDigits = 64;
  if (envelope.size() != kStart.size() + kDigits + kEnd.size() || !envelope.starts_with(kStart) ||
      !envelope.ends_with(kEnd))
    return std::nullopt;
  const auto secret = envelope.substr(kStart.size(), kDigits);
  if (!std::all_of(secret.begin(), secret.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return std::string(secret);
}

// Sums the bytes of the envelope and of every long text; decode_message holds this total against
// kMaxMessageBytes.
std::size_t MessageTexts::size() const {
  std::size_t total = envelope.size();
  for (const auto& text : long_texts) total += text.size();
  return total;
}

namespace {

// Puts the long texts where the marks "\0<mark>:<n>" stand, each once.
Status place_long_texts(nlohmann::json& value, std::vector<std::string>& texts, std::vector<bool>& placed,
                        std::string_view mark) {
  // A string that does not open with "\0", the mark and ':' is page text and stays as it is. One
  // that does must end in decimal digits naming a text not yet placed. For a 32-character mark the
  // digits start at index 34, so "\0<mark>:2" takes texts[2]. Empty or signed digits, trailing
  // characters, an index past the end or one already placed fail the whole message.
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.size() <= mark.size() + 1 || text[0] != '\0' || text.compare(1, mark.size(), mark) != 0 ||
        text[mark.size() + 1] != ':')
      return {};
    const std::string_view digits = std::string_view(text).substr(mark.size() + 2);
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size() || n >= texts.size() || placed[n])
      return fail("not a bridge message");
    placed[n] = true;
    // The text is moved out, and placed[n] keeps a second slot from taking the emptied string.
    text = std::move(texts[n]);
    return {};
  }
  // Recurses into array elements and object values, never into keys, and stops at the first
  // failure.
  if (value.is_array() || value.is_object())
    for (auto& member : value)
      if (auto s = place_long_texts(member, texts, placed, mark); !s) return s;
  return {};
}

}  // namespace

// Size bounds are checked on the raw texts before any parsing. Then come parsing, opening against
// the secret and, last, restoring the long texts.
Result<Envelope> decode_message(MessageTexts texts, std::string_view secret) {
  if (texts.long_texts.size() > kMaxLongTexts || texts.size() > kMaxMessageBytes)
    return fail("page message is too large");
  // Only a batch of calls is an array: its bound holds before it is parsed.
  const auto first = texts.envelope.find_first_not_of(" \t\r\n");
  // A batch is recognised by its first non-whitespace character, '['. It may bring no long texts
  // and is held to kMaxBatchBytes.
  const bool batch = first != std::string::npos && texts.envelope[first] == '[';
  if (batch && (texts.envelope.size() > kMaxBatchBytes || !texts.long_texts.empty()))
    return fail("page message is too large");
  auto json = parse_message_text(texts.envelope);
  if (!json) return fail(json.error());
  texts.envelope = {};
  auto envelope = open_envelope(std::move(*json), secret);
  // With no long texts, the opened envelope, or its failure, is returned as it is.
  if (!envelope || texts.long_texts.empty()) return envelope;
  // The mark is what tells slots apart from page strings, so a message with long texts and a mark
  // shorter than 16 characters is refused. The page script's marks are 32 characters.
  if (envelope->mark.size() < 16) return fail("not a bridge message");
  std::vector<bool> placed(texts.long_texts.size(), false);
  if (auto s = place_long_texts(envelope->message, texts.long_texts, placed, envelope->mark); !s)
    return fail(s.error());
  // Every long text that was sent must have filled a slot; an unused one refuses the message.
  if (std::find(placed.begin(), placed.end(), false) != placed.end()) return fail("not a bridge message");
  return envelope;
}

namespace {
// ASCII only, and text that is not valid UTF-8 replaced, so no answer fails
// to serialise.
std::string dump(const nlohmann::ordered_json& value) {
  // Indent -1 writes compact JSON on one line.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// A text the reply can carry as it is: the reply is a C string of UTF-8.
bool plain_text(const std::string& text) {
  // A NUL would end the C string early and lose the rest, so text holding one goes as JSON
  // instead.
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}
}  // namespace

// Builds one of three shapes. An error gives [false,<error JSON>]. A string that plain_text
// accepts gives kTextAnswerMark followed by the raw text, with no escaping. Any other value,
// including strings with a NUL or bad UTF-8, gives [true,<value JSON>], so the number 5 gives
// "[true,5]".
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

// Returns where the part starting at from ends. That is the text's end when the rest fits in limit
// bytes; otherwise it is from + limit, moved back past UTF-8 continuation bytes (10xxxxxx) so no
// character is split. For example, with from 0, limit 100 and byte 100 the second byte of a
// two-byte character, end becomes 99 and the next part opens on that character's first byte. from
// must not exceed text.size(), since the subtraction is unsigned.
std::size_t reply_part_end(std::string_view text, std::size_t from, std::size_t limit) {
  if (text.size() - from <= limit) return text.size();
  auto end = from + limit;
  // Back to the start of the character the cut would split.
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Builds [id,true,<value>] or [id,false,<error>]. The page script's events reader takes an entry
// as an answer because its first item is a number, so id 7 answering "x" gives [7,true,"x"].
std::string answer_entry(std::uint64_t id, const InvokeResolver::Answer& answer) {
  std::string entry = "[" + std::to_string(id);
  entry += answer ? ",true," + dump(*answer) : ",false," + dump(answer.error());
  entry += ']';
  return entry;
}

// Builds ["<event>",<payload>]. Its first item is a string, so the page script reads it as an
// event, not an answer.
std::string event_text(std::string_view event, const nlohmann::ordered_json& payload) {
  return dump(nlohmann::ordered_json::array({std::string(event), payload}));
}

// Joins entry texts that are already JSON into one array without parsing them again. No events
// give "[]", which the bridge script still reads as a batch before it waits again.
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
