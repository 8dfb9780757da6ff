#pragma once
// The page side of the GTK back end's bridge and its checks.
//
// Security design: a WebKit script-message handler of the page's own script
// world is reachable from every frame, also from cross-origin ones, and
// from whatever a page does to its prototypes; the native side sees only
// the web view's top-level address. So:
//  - the handler belongs to a script world of its own (kBridgeWorld), where
//    no page script ever runs: the bridge's script is the only code there,
//    injected only into top frames of admitted origins. No sub-frame and no
//    page script can post a message at all, and the bridge's prototypes and
//    globals are out of any page's reach;
//  - the bridge's script draws a secret for its document from the random
//    source of its own world and claims it with its first message; the
//    window takes the first claim after a document is shown and refuses
//    every message without that secret until the next document;
//  - the page's half in the main world holds no secret: it turns a call
//    into JSON (the long texts beside it) and hands it to the bridge's world
//    through a detached element of two text nodes, which the bridge's world
//    hands over at document start: a side puts its texts there and
//    dispatches an event on the element, which the other side reads at once
//    (no clone, no trip through another process). Answers and events come
//    back the same way as texts, which the page's half reads;
//  - the page's origin is taken from the web view's current top-level
//    address when the message arrives, and checked again before the answer
//    is delivered: a navigation in between drops the answer; a message of a
//    page not admitted, or of a document that claimed nothing, is refused
//    before its texts are read;
//  - messages travel as JSON text, or as an array of the JSON text and the
//    long texts it carries beside it (a text of kLongTextUnits or more, and
//    the first few of kMediumTextUnits or more, would cost a JSON escape on
//    the page and a parse here; it travels as it is and the JSON holds a
//    mark naming it): the handler refuses anything else
//    before converting it, and text too large or too deeply nested before
//    parsing;
//  - WebKit reads a message's value on the main thread, so a large message
//    travels in parts: its texts are cut into pieces of at most
//    kMessagePartUnits UTF-16 units (never inside a surrogate pair), each
//    posted as [header, piece] with a header { secret, sending, seq, text,
//    end? } once the previous one was taken. The first part names no message
//    (sending 0) and its reply names the one it opened; every later part
//    names it and counts on (seq), so parts cannot be mixed or replayed. The
//    last part's reply is the call's answer. Any part refused ends the
//    message and frees what it held;
//  - answers travel as JSON text through the message reply and are parsed
//    in the bridge's world, so their members keep their order; an answer
//    that is one text travels as it is, after a mark. WebKit copies a
//    reply's text on the main thread, so a long answer travels in parts:
//    each part's reply names the answer, the bridge asks for the next part
//    with an envelope { secret, part: <that name> } and puts the parts
//    together before reading them;
//  - events travel the same way: the bridge keeps one "events" message
//    waiting, whose reply carries the next batch (a long one in parts, as
//    a long answer). So an event reaches only
//    the very document whose bridge asked, and only while the web view's
//    top-level address is admitted;
//  - calls handed over in one task travel together, at the task's end, as
//    one message: a JSON array of a head { secret, calls: n } and the n
//    call messages (each at the depth it has alone), bounded in count and
//    bytes; a call with long texts, or a large one, travels alone. The
//    window checks it as a single call (size before parsing, secret,
//    origin, then each call's rights) and queues its calls one by one. Its
//    reply carries the answers ready once all its calls were handled, as
//    entries [id, true, value] / [id, false, "error"]; an answer that comes
//    later (a dialog waiting for its user) travels as such an entry in the
//    events channel, only to the document that made the call, so a slow
//    call never holds a fast one beside it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/page_message_text.hpp"
#include "shell/result.hpp"

namespace shell::gtk::bridge {

inline constexpr std::string_view kHandlerName = "__kelnirBridge";
// The script world of the handler and the bridge's script.
inline constexpr std::string_view kBridgeWorld = "kelnir-bridge";
// The events that hand the bridge's element to the page's half.
inline constexpr std::string_view kPortEvent = "__kelnirPort";
inline constexpr std::string_view kReadyEvent = "__kelnirReady";

// 32 bytes from getrandom(2) as 64 hex digits. Fails only when the OS random
// source fails.
Result<std::string> make_secret();

// WebKit user-script allow-list patterns of `origins` ("scheme://host[:port]"):
// they cannot name a port; the scripts themselves check the exact origin.
std::vector<std::string> admitted_patterns(const std::vector<std::string>& origins);

// The bridge's script, injected at document start into top frames of the
// allow-list in kBridgeWorld: in a document of one of `origins`
// (BackendHost::admitted_origins) it claims a secret and serves the element;
// elsewhere it does nothing.
std::string bridge_script(const std::vector<std::string>& origins);

// The page's half, injected at document start into the same frames in the
// page's world: in a document of one of `origins` it takes the bridge's element
// and runs the page API script; elsewhere nothing. Which page is served is
// decided natively on every message; this only keeps the page object away.
std::string page_script(std::string_view page_api_script, const std::vector<std::string>& origins);

// How many calls one message may carry together, and how many bytes.
inline constexpr std::size_t kMaxBatchCalls = 256;
inline constexpr std::size_t kMaxBatchBytes = 1u << 20;
// A call joins others only when its JSON has at most this many UTF-16 units
// and no long texts beside it; a message of them holds at most
// kBatchUnits units (3 bytes each at most in UTF-8: within kMaxBatchBytes).
inline constexpr std::size_t kBatchCallUnits = 4u << 10;
inline constexpr std::size_t kBatchUnits = kMaxBatchBytes / 4;

// The secret a document claims with its first message {"claim": secret}
// (64 hex digits), when `envelope` is such a claim.
std::optional<std::string> claim_of(std::string_view envelope);

// Limits on a page message's text, checked before it is parsed.
inline constexpr std::size_t kMaxMessageBytes = kMaxPageMessageBytes;
inline constexpr std::size_t kMaxMessageDepth = kMaxPageMessageDepth;

// Texts of at least this many UTF-16 units travel beside a message's JSON.
inline constexpr std::size_t kLongTextUnits = 64u << 10;
// So do texts of at least this many, while fewer than kMaxMediumTextsBeside
// texts are beside it: escaping and parsing a few thousand characters costs
// more than carrying them apart, but each text beside is a part of its own
// when the message travels in parts, so many of them stay inside the JSON.
inline constexpr std::size_t kMediumTextUnits = 4u << 10;
inline constexpr std::size_t kMaxMediumTextsBeside = 8;
// A message holds at most this many of them (each is one element of the
// message's array).
inline constexpr std::size_t kMaxLongTexts = 1024;

// A message of at most this many bytes is decoded at once, on the main
// thread; a larger one on a worker, so the window stays live meanwhile.
inline constexpr std::size_t kInlineDecodeBytes = 256u << 10;

// The JSON value in a page message's text, or an error when the text is too
// large, nested too deeply or not JSON.
Result<nlohmann::json> parse_message_text(std::string_view text);

// One page message as read from the web view: the envelope's JSON text and
// the long texts beside it, in order.
struct MessageTexts {
  std::string envelope;
  std::vector<std::string> long_texts;
  std::size_t size() const;  // bytes of all texts
};

// A message larger than this many UTF-16 units (1 MiB as the page holds
// it) is sent in parts of at most this many.
inline constexpr std::size_t kMessagePartUnits = 2u << 20;
// How many messages a page may have begun to send in parts and not finished.
inline constexpr std::size_t kMaxOpenMessages = 4;
// And how many bytes they may hold together: two messages of the largest
// size, so a page cannot make the window hold four of them at once.
inline constexpr std::size_t kMaxOpenMessageBytes = 2 * kMaxMessageBytes;
// The mark before the name of a message in parts in the reply to its part.
inline constexpr char kPartTakenMark = '\x04';

// One part of a message sent in parts (the piece travels beside it).
struct MessagePart {
  std::uint64_t message = 0;  // 0: the first part, which opens the message
  std::uint64_t seq = 0;      // 0 for the first part, one more for each next
  std::uint64_t text = 0;     // the text the piece belongs to: 0 the envelope, n the nth long text
  bool last = false;
};

// What a page's envelope { secret, message } or { secret, events: true }
// asks for, or an error when it does not carry the secret.
// { secret, part: n } asks for the next part of long answer n;
// { secret, sending, seq, text, end? } is a part of a message (MessagePart).
// [{ secret, calls: n }, call...] carries n calls (Kind::batch).
struct Envelope {
  enum class Kind { call, events, part, sending, batch };
  Kind kind = Kind::call;
  nlohmann::json message;  // the transport message of a call; the array of a batch's
  std::string mark;        // a call's long texts stand in it as "\0<mark>:<n>"
  std::uint64_t part = 0;  // the long answer a part is asked of
  MessagePart sending{};   // the part of a message in parts
};
Result<Envelope> open_envelope(nlohmann::json envelope, std::string_view secret);

// The envelope of `texts` with every long text in the place its mark
// ("\0<mark>:<n>", the mark named by the envelope) holds:
// fails when the texts together are too large, the JSON is nested too deeply
// or is no JSON, the secret is missing, or a long text is not named exactly
// once. Any thread.
Result<Envelope> decode_message(MessageTexts texts, std::string_view secret);

// The mark before an answer that travels as text as it is.
inline constexpr char kTextAnswerMark = '\x01';

// A reply text longer than this travels in parts of at most this many bytes.
inline constexpr std::size_t kReplyPartBytes = 4u << 20;
// The marks before a part: more follow ("\x02<answer>:<part>"), or the last
// ("\x03<part>"). An answer that fits in one reply carries neither.
inline constexpr char kMorePartsMark = '\x02';
inline constexpr char kLastPartMark = '\x03';
// Where the part of `text` that starts at `from` ends: at most `limit` bytes
// on, and never inside a UTF-8 character, so each part is valid UTF-8 on its
// own (`limit` is at least 4).
std::size_t reply_part_end(std::string_view text, std::size_t from, std::size_t limit = kReplyPartBytes);

// The reply text of a call: [true, value] or [false, "error text"]; a value
// that is a text (valid UTF-8 without a zero character) as the mark followed
// by the text.
std::string answer_text(const InvokeResolver::Answer& answer);

// The answer of call `id` as an entry of a batch's reply or of an events
// reply: [id, true, value] or [id, false, "error text"].
std::string answer_entry(std::uint64_t id, const InvokeResolver::Answer& answer);

// One event as an element of an events reply: ["name", payload].
std::string event_text(std::string_view event, const nlohmann::ordered_json& payload);
// The events reply (or a batch's): the elements as one JSON array.
std::string events_reply(const std::vector<std::string>& events);

}  // namespace shell::gtk::bridge
