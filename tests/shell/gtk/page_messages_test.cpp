// Large page messages: texts of any size and content come back unchanged
// whichever way they travel, a message's marks cannot be misused, and a large
// message being read leaves the window answering other calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

// Turns of the main loop, counted by a high-priority 1 ms timeout while one
// is alive.
class LoopTurns {
 public:
  LoopTurns() : source_(g_timeout_add_full(G_PRIORITY_HIGH, 1, &LoopTurns::turn, nullptr, nullptr)) {}
  ~LoopTurns() { g_source_remove(source_); }
  LoopTurns(const LoopTurns&) = delete;
  LoopTurns& operator=(const LoopTurns&) = delete;
  static int count() { return count_; }

 private:
  static gboolean turn(gpointer) {
    ++count_;
    return G_SOURCE_CONTINUE;
  }
  static inline int count_ = 0;
  guint source_;
};

// `echo` answers its arguments, `text` its argument `text`, `bytes` the
// number of raw bytes, `bad_text` a text that is not valid UTF-8, `ping`
// true, `hold` busies the main loop for 2 ms and answers how many calls it
// handled before and the loop's turns so far, `later` is answered only when
// the test answers what it holds in `later`. `order` records the commands in
// the order they were handled.
using Later = std::vector<std::pair<nlohmann::json, shell::InvokeResolver>>;
shell::CommandHandler commands(std::mutex& mutex, std::vector<std::string>& order, Later* later = nullptr) {
  return [&mutex, &order, later, held = 0](shell::CommandRequest& r) mutable {
    {
      std::lock_guard lock(mutex);
      order.push_back(r.command);
    }
    const auto* args = std::get_if<nlohmann::json>(&r.body);
    if (r.command == "echo" && args) {
      r.resolver.resolve(*args);
    } else if (r.command == "text" && args && args->contains("text")) {
      r.resolver.resolve((*args)["text"]);
    } else if (r.command == "bytes") {
      const auto* raw = std::get_if<std::vector<std::uint8_t>>(&r.body);
      r.resolver.resolve(raw ? raw->size() : 0);
    } else if (r.command == "bad_text") {
      r.resolver.resolve(std::string("ab\xff\xfe") + std::string(1, '\0') + "cd");
    } else if (r.command == "later" && later && args) {
      later->emplace_back(*args, r.resolver);
    } else if (r.command == "ping" || r.command == "size") {
      r.resolver.resolve(true);
    } else if (r.command == "hold") {
      const auto until = std::chrono::steady_clock::now() + 2ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      r.resolver.resolve(nlohmann::json{{"handled", held++}, {"turn", LoopTurns::count()}});
    } else {
      return false;
    }
    return true;
  };
}

// A script case: an async function body whose answer the case checks.
struct Case {
  std::string name;
  std::string script;
};

// The JSON answer of each case's body, run after `prelude` in `view`; a
// thrown error answers "failed: <error>".
std::vector<std::string> run_cases(WebKitWebView* view, const std::string& prelude, const std::vector<Case>& cases,
                                   std::chrono::seconds timeout, const char* world = nullptr) {
  std::vector<std::string> seen;
  for (const auto& c : cases)
    seen.push_back(eval_js(view,
                           "return await (async function () {" + prelude + c.script +
                               "})().catch(function (e) { return 'failed: ' + e; });",
                           timeout, world));
  return seen;
}

using test_support::PostSpy;

// Runs the test application with `commands`, a spy on its posts, and
// `body` once the page object is in the window's page; `handled` gets the
// commands in the order they were handled.
shell::Result<int> with_page(const std::string& identifier,
                             const std::function<void(WebKitWebView*, const PostSpy&)>& body,
                             std::vector<std::string>* handled = nullptr, Later* later = nullptr) {
  std::mutex mutex;
  std::vector<std::string> order;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, order, later));
  auto code = test_support::run_app(builder, test_support::plain_context(identifier), [&](shell::AppHandle&) {
    PostSpy spy;
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    body(view, spy);
  });
  if (handled) *handled = order;
  return code;
}

// Texts through every road: short ones inside the JSON, long ones beside it,
// deep ones inside it again; answers as they are or as JSON.
TEST(PageMessages, TextsComeBackUnchanged) {
  // `same(a, b)`: a and b are equal as JSON (the arguments' members reach the
  // command in the order of their names, so the cases write them so).
  const std::string same =
      "var same = function (a, b) { return JSON.stringify(a) === JSON.stringify(b); };"
      "var k = window.__KELNIR__;"
      "var odd = 'q\"b\\\\n\\n\\u2028 \\u00fc\\u20ac\\ud83c\\udfe5 \\u0000 end ';";
  const std::vector<Case> cases = {
      {"short text", "var t = odd; return (await k.invoke('text', { text: t })) === t;"},
      {"long text", "var t = odd.repeat(20000); return (await k.invoke('text', { text: t })) === t;"},
      {"long ASCII text of 10 MiB",
       "var t = 'abcdefgh'.repeat(1310720); return (await k.invoke('text', { text: t })) === t;"},
      // Answers beyond one reply come in parts, cut between characters of
      // every width.
      {"long text of characters of every width",
       "var t = '\\u00e9\\u20ac\\ud83c\\udfe5z'.repeat(400000); return (await k.invoke('text', { text: t })) === t;"},
      {"long answer in JSON with escapes",
       "var a = { a: odd.repeat(60000), n: [1, 2, 3] }; return same(await k.invoke('echo', a), a);"},
      {"several long texts beside short ones and numbers",
       "var a = { a: odd.repeat(9000), b: [1, 'x', odd.repeat(7000), null, { deep: 'y' }], c: odd.repeat(8000),"
       " n: 2.5 }; return same(await k.invoke('echo', a), a);"},
      {"long texts deeper than the first levels",
       "var a = { a: { b: { c: { d: { e: odd.repeat(9000) } } } } }; return same(await k.invoke('echo', a), a);"},
      {"many texts of a few thousand characters",
       "var a = { list: [] }; for (var i = 0; i < 1500; i++) a.list.push(i + odd.repeat(250));"
       " return same(await k.invoke('echo', a), a);"},
      {"a text that looks like a mark",
       "var a = { long: odd.repeat(9000), t: '\\u0000' + '0'.repeat(32) + ':0' };"
       " return same(await k.invoke('echo', a), a);"},
      {"long key", "var a = {}; a[odd.repeat(9000)] = 1; return same(await k.invoke('echo', a), a);"},
      {"long raw bytes",
       "var b = new Uint8Array(300000); for (var i = 0; i < b.length; i++) b[i] = i & 255;"
       " return (await k.invoke('bytes', b)) === 300000;"},
      {"an answer that is no valid UTF-8 text", "return (await k.invoke('bad_text')) === 'ab\\ufffd\\ufffd\\u0000cd';"},
  };
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::string> seen;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, order));
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.messages.texts"), [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        seen = run_cases(view, same, cases, 60s);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], "true") << cases[i].name;
}

// A message of tens of megabytes takes a while to read; a trivial call the
// page sends right after it is answered first, as the window does not wait
// for the large one.
TEST(PageMessages, ATrivialCallAnswersWhileALargeMessageIsRead) {
  std::mutex mutex;
  std::vector<std::string> order;
  std::string outcome;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, order));
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.messages.large"), [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        // 512 texts just short of the long-text size: 32 MB of JSON to parse.
        outcome =
            eval_js(view,
                    "var k = window.__KELNIR__; var answered = [];"
                    "var parts = new Array(512).fill('p'.repeat(" +
                        std::to_string(shell::gtk::bridge::kLongTextUnits - 1) +
                        "));"
                        "var large = k.invoke('size', { parts: parts }).then(function () { answered.push('size'); });"
                        "var trivial = k.invoke('ping').then(function () { answered.push('ping'); });"
                        "await Promise.all([large, trivial]);"
                        "return answered;",
                    120s);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(outcome, "[\"ping\",\"size\"]");
  EXPECT_EQ(order, (std::vector<std::string>{"ping", "size"}));
}

// A large message travels in parts of at most 1 MiB as the page holds it,
// cut between characters, and arrives whole and exactly: long texts with
// pairs of surrogates across the cuts, zero characters and U+2028, an
// envelope larger than a part, several long texts, raw bytes.
TEST(PageMessages, MessagesInPartsArriveWhole) {
  const std::string units = std::to_string(shell::gtk::bridge::kMessagePartUnits);
  const std::string same =
      "var same = function (a, b) { return JSON.stringify(a) === JSON.stringify(b); };"
      "var k = window.__KELNIR__; var P = " +
      units +
      ";"
      // A pair of surrogates across each cut, wherever the pieces start.
      "var across = function (n) { var t = ''; for (var i = 0; i < n; i++)"
      " t += 'a'.repeat(P - 1 - (i % 3)) + '\\ud83c\\udfe5\\u0000\\u2028'; return t; };";
  const std::vector<Case> cases = {
      {"long text with characters across the cuts",
       "var t = across(5); return (await k.invoke('text', { text: t })) === t;"},
      {"long text of astral characters only",
       "var t = '\\ud83c\\udfe5'.repeat(3 * P + 7); return (await k.invoke('text', { text: t })) === t;"},
      {"envelope over a part",
       "var a = { list: [] }; for (var i = 0; i < 300000; i++) a.list.push(i % 2 ? 'x\\u2028\\ud83c\\udfe5\\u0000' : "
       "i);"
       " return same(await k.invoke('echo', a), a);"},
      {"several long texts",
       "var a = { a: across(2), b: [1, across(1).slice(3), null], c: 'short', d: '\\u00e9'.repeat(P + 1) };"
       " return same(await k.invoke('echo', a), a);"},
      {"raw bytes beyond a part",
       "var b = new Uint8Array(3000000); for (var i = 0; i < b.length; i++) b[i] = (i * 7) & 255;"
       " return (await k.invoke('bytes', b)) === 3000000;"},
  };
  std::vector<std::string> seen;
  std::size_t largest_post = 0, posts = 0;
  auto code = with_page("test.messages.parts", [&](WebKitWebView* view, const PostSpy& spy) {
    seen = run_cases(view, same, cases, 120s);
    for (const auto& post : spy.posts) largest_post = std::max(largest_post, post.bytes);
    posts = spy.posts.size();
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], "true") << cases[i].name;
  // A part holds at most kMessagePartUnits units: 3 bytes each at most in
  // UTF-8, and its short header.
  EXPECT_LE(largest_post, 3 * shell::gtk::bridge::kMessagePartUnits + 512);
  EXPECT_GT(posts, 3 * cases.size());
}

// While a large message arrives part by part, the window answers a trivial
// call: the page gets its answer, and sends another call, before the large
// message's last part has been posted.
TEST(PageMessages, ATrivialCallAnswersWhileALargeMessageArrives) {
  std::string outcome;
  std::vector<PostSpy::Post> posts;
  auto code = with_page("test.messages.arriving", [&](WebKitWebView* view, const PostSpy& spy) {
    outcome = eval_js(view,
                      "var k = window.__KELNIR__; var answered = [];"
                      "var large = k.invoke('text', { text: 'abcdefgh'.repeat(2 << 20) })"
                      "  .then(function (t) { answered.push('text ' + t.length); });"
                      "var trivial = k.invoke('ping').then(function () {"
                      "  answered.push('ping'); return k.invoke('size');"
                      "}).then(function () { answered.push('size'); });"
                      "await Promise.all([large, trivial]);"
                      "return answered;",
                      120s);
    posts = spy.posts;
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(outcome, "[\"ping\",\"size\",\"text 16777216\"]");
  auto post_of = [&](std::string_view what) {
    return std::find_if(posts.begin(), posts.end(),
                        [&](const PostSpy::Post& p) { return p.head.find(what) != std::string::npos; });
  };
  const auto size_call = post_of("\"cmd\":\"size\"");
  const auto last_part = post_of("\"end\":true");
  ASSERT_NE(size_call, posts.end());
  ASSERT_NE(last_part, posts.end()) << "the large message came in one piece";
  EXPECT_LT(size_call, last_part);
}

// Events keep their order and come whole whatever their size, while a batch
// larger than a reply part comes part by part (the window reads no more than
// a part of it at once): small events around large ones, whose texts are
// written on a worker.
TEST(PageMessages, LargeEventsComeWholeInOrderAndInParts) {
  std::string heard;
  std::size_t part_requests = 0;
  auto code = with_page("test.messages.events", [&](WebKitWebView* view, const PostSpy& spy) {
    heard = eval_js(
        view,
        "var k = window.__KELNIR__; var heard = [];"
        "var big = 'x\\u00e9\\u20ac\\ud83c\\udfe5\\u2028\"'.repeat(1 << 20);"
        "var record = { list: Array.from({ length: 40000 }, function (_, i) { return 'item ' + i; }) };"
        "var sent = [['a', 1], ['big', big], ['b', 2], ['record', record], ['c', 3]];"
        "var done = new Promise(function (resolve) {"
        "  k.listen('ordered', function (e) { heard.push(e.payload); if (heard.length === sent.length) resolve(); });"
        "});"
        "for (var i = 0; i < sent.length; i++) await k.emit('ordered', sent[i]);"
        "await done;"
        "return heard.map(function (p, i) {"
        "  return p[0] + ' ' + (JSON.stringify(p) === JSON.stringify(sent[i])); });",
        120s);
    for (const auto& post : spy.posts)
      if (post.head.find("\"part\":") != std::string::npos) ++part_requests;
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(heard, "[\"a true\",\"big true\",\"b true\",\"record true\",\"c true\"]");
  // The large event's text is about 21 MB as JSON: a few parts.
  EXPECT_GE(part_requests, 3u);
}

// Events a page emits at once, without waiting for each, come in the order it
// emitted them: large records (decoded off the main loop) among small ones.
TEST(PageMessages, EventsEmittedAtOnceComeInOrder) {
  std::string heard;
  auto code = with_page("test.messages.burst", [&](WebKitWebView* view, const PostSpy&) {
    heard = eval_js(
        view,
        "var k = window.__KELNIR__; var heard = [];"
        "var record = function (n) { return { list: Array.from({ length: n }, function (_, i) {"
        "  return 'item ' + i; }) }; };"
        "var sent = [];"
        "for (var i = 0; i < 40; i++) sent.push(i % 4 === 1 ? record(40000 + i) : i);"
        "var done = new Promise(function (resolve) {"
        "  k.listen('burst', function (e) { heard.push(e.payload); if (heard.length === sent.length) resolve(); });"
        "});"
        "await Promise.all(sent.map(function (p) { return k.emit('burst', p); }));"
        "await done;"
        "return heard.map(function (p, i) { return JSON.stringify(p) === JSON.stringify(sent[i]) ? 'ok' : i; })"
        "  .filter(function (r) { return r !== 'ok'; });",
        120s);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(heard, "[]");
}

// A burst of calls that each busy the main loop: WebKit hands hundreds over
// in one go, yet the loop turns between a few of them (the rest wait, in the
// order they came) instead of after the whole burst.
TEST(PageMessages, ABurstOfCallsLetsTheLoopTurnAndKeepsItsOrder) {
  std::string outcome;
  auto code = with_page("test.messages.busy", [&](WebKitWebView* view, const PostSpy&) {
    LoopTurns turns;
    outcome = eval_js(view,
                      "var k = window.__KELNIR__;"
                      "var answers = await Promise.all(Array.from({ length: 400 }, function () {"
                      "  return k.invoke('hold'); }));"
                      "var inOrder = true, run = 1, longest = 1;"
                      "for (var i = 1; i < answers.length; i++) {"
                      "  if (answers[i].handled !== answers[0].handled + i) inOrder = false;"
                      "  run = answers[i].turn === answers[i - 1].turn ? run + 1 : 1;"
                      "  longest = Math.max(longest, run);"
                      "}"
                      "return [inOrder, longest <= 50 ? 'turns' : 'held for ' + longest + ' calls'];",
                      120s);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(outcome, "[true,\"turns\"]");
}

// A thousand calls made at once travel a few hundred to a message, are
// handled in the order they were made, and each gets its own answer: values,
// texts, refusals, and a call with a long text among them, which goes alone.
TEST(PageMessages, CallsMadeAtOnceGoTogetherAndEachGetsItsOwnAnswer) {
  std::string outcome;
  std::vector<std::string> handled;
  std::vector<std::size_t> batches;  // the calls each message of several carried
  auto code = with_page(
      "test.messages.together",
      [&](WebKitWebView* view, const PostSpy& spy) {
        outcome = eval_js(view,
                          "var k = window.__KELNIR__; var odd = 'q\"b\\\\n\\n\\u2028 \\u00fc\\u20ac\\ud83c\\udfe5 end';"
                          "var calls = [], expected = [], names = [];"
                          "var add = function (name, args, answer) {"
                          "  names.push(name); expected.push(answer);"
                          "  calls.push(k.invoke(name, args).catch(function (e) { return 'refused: ' + e; }));"
                          "};"
                          "for (var i = 0; i < 1000; i++) {"
                          "  if (i === 500) { var t = odd.repeat(9000); add('text', { text: t }, t); }"
                          "  else if (i % 97 === 5) add('missing', { n: i }, 'refused: Command missing not found');"
                          "  else if (i % 10 === 3) add('text', { text: odd + i }, odd + i);"
                          "  else add('echo', { n: i, s: odd }, { n: i, s: odd });"
                          "}"
                          "var answers = await Promise.all(calls);"
                          "var wrong = answers.map(function (a, i) {"
                          "  return JSON.stringify(a) === JSON.stringify(expected[i]) ? -1 : i; })"
                          "  .filter(function (i) { return i >= 0; });"
                          "return [wrong, names.join(',')];",
                          120s);
        const std::string head = "[{\"secret\":\"" + spy.secret + "\",\"calls\":";
        for (const auto& post : spy.posts)
          if (post.head.starts_with(head)) batches.push_back(std::stoul(post.head.substr(head.size())));
      },
      &handled);
  ASSERT_TRUE(code.has_value()) << code.error();
  const auto result = nlohmann::json::parse(outcome);
  EXPECT_EQ(result[0], nlohmann::json::array()) << "calls answered wrongly";
  std::string handled_names;
  for (const auto& name : handled) handled_names += (handled_names.empty() ? "" : ",") + name;
  EXPECT_TRUE(result[1] == handled_names) << "calls handled out of the order they were made";
  // All but the long one went in messages of several, none beyond the bound.
  std::size_t together = 0;
  for (auto n : batches) together += n;
  EXPECT_EQ(together, 999u);
  EXPECT_LE(*std::max_element(batches.begin(), batches.end()), shell::gtk::bridge::kMaxBatchCalls);
}

// A call that is answered late (a dialog waiting for its user) holds none of
// the calls that went with it; its answer follows on its own, and only to the
// document that made the call: one made since, whose calls count from 1
// again, never gets the answer of its predecessor's call of the same id.
TEST(PageMessages, ALateAnswerHoldsNoOtherCallAndReachesOnlyItsDocument) {
  Later later;
  std::string beside, late, next_document;
  auto answer = [&](const std::string& tag) {
    for (auto& [args, resolver] : later) {
      if (args["tag"] != tag) continue;
      if (args.contains("error"))
        resolver.reject(args["error"].get<std::string>());
      else
        resolver.resolve(args);
    }
  };
  auto fresh_document = [](WebKitWebView* view) {
    eval_js(view, "window.oldDocument = true; return 0;");
    webkit_web_view_reload(view);
    return test_support::wait_for_js(view, "return !window.oldDocument && typeof window.__KELNIR__;", "\"object\"");
  };
  auto code = with_page(
      "test.messages.late",
      [&](WebKitWebView* view, const PostSpy&) {
        beside = eval_js(view,
                         "var k = window.__KELNIR__; window.lateDone = 0;"
                         "var mark = function (p) { return p.then(function (v) { window.lateDone++; return v; },"
                         "  function (e) { window.lateDone++; throw e; }); };"
                         "window.late = [mark(k.invoke('later', { tag: 'a' })),"
                         "  mark(k.invoke('later', { tag: 'b', error: 'no, later' }).catch(function (e) {"
                         "    return 'refused: ' + e; }))];"
                         "var fast = [];"
                         "for (var i = 0; i < 40; i++) fast.push(k.invoke('echo', { n: i }));"
                         "var answers = await Promise.all(fast);"
                         "return [answers.every(function (a, i) { return a.n === i; }), window.lateDone];");
        answer("a");
        answer("b");
        late = eval_js(view, "return await Promise.all(window.late);");
        // The first call of a new document, and then of the next one.
        ASSERT_TRUE(fresh_document(view));
        eval_js(view,
                "var k = window.__KELNIR__;"
                "k.invoke('later', { tag: 'old' }); k.invoke('ping'); return 0;");
        ASSERT_TRUE(fresh_document(view));
        eval_js(view,
                "var k = window.__KELNIR__; window.got = [];"
                "k.invoke('later', { tag: 'new' }).then(function (v) { window.got.push(v.tag); });"
                "k.invoke('ping').then(function () { window.got.push('ping'); }); return 0;");
        ASSERT_TRUE(test_support::wait_for_js(view, "return window.got.length;", "1"));
        answer("old");
        test_support::pump_for(300ms);
        eval_js(view, "await window.__KELNIR__.invoke('ping'); return 0;");
        answer("new");
        ASSERT_TRUE(test_support::wait_for_js(view, "return window.got.length;", "2"));
        next_document = eval_js(view, "return window.got;");
        later.clear();  // with the window still there
      },
      nullptr, &later);
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(beside, "[true,0]");
  EXPECT_EQ(late, R"([{"tag":"a"},"refused: no, later"])");
  EXPECT_EQ(next_document, R"(["ping","new"])");
}

// A script in the bridge's world with the document's secret posts parts of
// its own: out of order, under no message, over the caps. Each is refused, a
// refused part ends its message, and the window goes on answering; a
// navigation frees the messages a page left unfinished.
TEST(PageMessages, HostilePartsAreRefused) {
  struct Sequence {
    Case posts;  // a body answering the list of replies
    std::string replies;
  };
  // `part(message, seq, text, last, piece)` posts one part and answers
  // "taken <name>" or the refusal; `name(r)` is the message a reply names.
  const std::string tools =
      "var h = window.webkit.messageHandlers.__kelnirBridge;"
      "var part = function (m, seq, text, last, piece) {"
      "  var header = '{\"secret\":\"' + SECRET + '\",\"sending\":' + m + ',\"seq\":' + seq + ',\"text\":' + text +"
      "               (last ? ',\"end\":true}' : '}');"
      "  return h.postMessage([header, piece]).then(function () { return 'fulfilled'; }, function (e) {"
      "    return e.message[0] === '\\u0004' ? 'taken ' + e.message.slice(1) : e.message; });"
      "};"
      "var name = function (r) { return r.slice(6); };"
      "var shape = function (r) { return r.startsWith('taken ') ? 'taken' : r; };"
      "var ping = function (id) { return '{\"secret\":\"' + SECRET + '\",\"message\":{\"id\":' + id + "
      "',\"cmd\":\"ping\"}}'; };";
  const std::vector<Sequence> cases = {
      {"a part of no message", "return [shape(await part(987654, 1, 0, false, 'x'))];", "[\"Refused\"]"},
      {"a part sent again",
       "var a = await part(0, 0, 0, false, 'x'); var out = [shape(a)];"
       "out.push(shape(await part(name(a), 1, 0, false, 'y')));"
       "out.push(shape(await part(name(a), 1, 0, false, 'y')));"
       "out.push(shape(await part(name(a), 2, 0, true, 'z')));"
       "return out;",
       "[\"taken\",\"taken\",\"Refused\",\"Refused\"]"},
      {"a part that skips a text",
       "var a = await part(0, 0, 0, false, 'x');"
       "return [shape(a), shape(await part(name(a), 1, 2, true, 'y')), shape(await part(name(a), 2, 1, true, 'y'))];",
       "[\"taken\",\"Refused\",\"Refused\"]"},
      {"two messages in parts side by side, then a part of a finished one",
       "var m1 = ping(9001), m2 = ping(9002);"
       "var a = await part(0, 0, 0, false, m1.slice(0, 20)); var b = await part(0, 0, 0, false, m2.slice(0, 30));"
       "var out = [shape(a), shape(b)];"
       "out.push(await part(name(b), 1, 0, true, m2.slice(30)));"
       "out.push(await part(name(a), 1, 0, true, m1.slice(20)));"
       "out.push(shape(await part(name(a), 2, 0, true, '')));"
       "return out;",
       "[\"taken\",\"taken\",\"[true,true]\",\"[true,true]\",\"Refused\"]"},
      {"texts over the size cap",
       "var a = await part(0, 0, 0, false, 'x'); var big = 'b'.repeat(" +
           std::to_string(shell::gtk::bridge::kMaxMessageBytes / 2 + 1) +
           ");"
           "return [shape(a), shape(await part(name(a), 1, 1, false, big)), shape(await part(name(a), 2, 1, false, "
           "big)),"
           " shape(await part(name(a), 3, 1, true, 'c'))];",
       "[\"taken\",\"taken\",\"Refused\",\"Refused\"]"},
      {"unfinished messages holding more bytes together than a page may",
       "var big = 'b'.repeat(" + std::to_string(shell::gtk::bridge::kMaxOpenMessageBytes / 4) +
           "), out = [], open = [];"
           "for (var i = 0; i < 4; i++) open.push(name(await part(0, 0, 0, false, 'x')));"
           "for (var i = 0; i < 4; i++) out.push(shape(await part(open[i], 1, 1, false, big)));"
           // The refused one freed its place; the other three still hold theirs.
           "var n1 = await part(0, 0, 0, false, 'x'); out.push(shape(n1));"
           "out.push(shape(await part(name(n1), 1, 1, false, big)));"
           "var n2 = await part(0, 0, 0, false, 'x'); out.push(shape(n2));"
           // An ended one (not a call, so refused as a whole) frees its bytes.
           "out.push(shape(await part(open[0], 2, 1, true, '')));"
           "out.push(shape(await part(name(n2), 1, 1, false, big)));"
           "out.push(shape(await part(open[1], 2, 1, true, '')));"
           "out.push(shape(await part(open[2], 2, 1, true, '')));"
           "out.push(shape(await part(name(n2), 2, 1, true, '')));"
           "return out;",
       "[\"taken\",\"taken\",\"taken\",\"Refused\",\"taken\",\"Refused\",\"taken\",\"Refused\",\"taken\","
       "\"Refused\",\"Refused\",\"Refused\"]"},
      {"more unfinished messages than a page may hold",
       "var out = [], open = [];"
       "for (var i = 0; i <= " +
           std::to_string(shell::gtk::bridge::kMaxOpenMessages) +
           "; i++) {"
           "  var r = await part(0, 0, 0, false, 'x'); out.push(shape(r)); if (shape(r) === 'taken') "
           "open.push(name(r)); }"
           // Ending one frees its place.
           "out.push(shape(await part(open[0], 5, 0, false, 'x')));"
           "out.push(shape(await part(0, 0, 0, false, 'x')));"
           "out.push(shape(await part(0, 0, 0, false, 'x')));"
           "return out;",
       "[\"taken\",\"taken\",\"taken\",\"taken\",\"Refused\",\"Refused\",\"taken\",\"Refused\"]"},
  };
  std::vector<std::string> seen;
  std::string after_reload;
  auto code = with_page("test.messages.hostile", [&](WebKitWebView* view, const PostSpy& spy) {
    ASSERT_TRUE(wait_until([&] { return !spy.secret.empty(); }));
    const std::string secret = "var SECRET = '" + spy.secret + "';";
    for (const auto& c : cases) {
      seen.push_back(
          run_cases(view, secret + tools, {c.posts}, 120s, std::string(shell::gtk::bridge::kBridgeWorld).c_str())
              .front());
      seen.push_back(eval_js(view, "return await window.__KELNIR__.invoke('ping');"));
    }
    // The page still holds as many unfinished messages as it may; a new
    // document starts with none.
    eval_js(view, "window.oldDocument = true; return 0;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(
        test_support::wait_for_js(view, "return !window.oldDocument && typeof window.__KELNIR__;", "\"object\""));
    after_reload = eval_js(
        view, "var t = 'q'.repeat(3 << 20); return (await window.__KELNIR__.invoke('text', { text: t })) === t;", 60s);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[2 * i], cases[i].replies) << cases[i].posts.name;
    EXPECT_EQ(seen[2 * i + 1], "true") << "after " << cases[i].posts.name;
  }
  EXPECT_EQ(after_reload, "true");
}

// A script in the bridge's world with the document's secret posts batches of
// calls by hand: one without the secret, or beyond a bound, or whose head
// does not count its calls, is refused as a whole and runs no call; in one
// that is taken, calls as deep as one alone may be are answered, and a call
// without an id is left out.
TEST(PageMessages, HostileBatchesAreRefusedWhole) {
  using shell::gtk::bridge::kMaxBatchBytes;
  using shell::gtk::bridge::kMaxBatchCalls;
  // `batch(secret, count, calls)` posts [{secret, calls: count}, calls...]
  // and answers its reply or refusal.
  const std::string tools =
      "var h = window.webkit.messageHandlers.__kelnirBridge;"
      "var batch = function (secret, count, calls, beside) {"
      "  var text = '[' + JSON.stringify({ secret: secret, calls: count }) +"
      "    calls.map(function (c) { return ',' + (typeof c === 'string' ? c : JSON.stringify(c)); }).join('') + ']';"
      "  return h.postMessage(beside ? [text, beside] : text).then(function () { return 'fulfilled'; },"
      "    function (e) { return e.message; });"
      "};"
      "var probe = function (n) { return { id: n, cmd: 'probe', args: {} }; };"
      "var deep = function (levels) { return '['.repeat(levels) + ']'.repeat(levels); };";
  const std::vector<Case> cases = {
      {"without the secret", "return await batch('0'.repeat(64), 2, [probe(1), probe(2)]);"},
      {"a head that counts other calls", "return await batch(SECRET, 3, [probe(1), probe(2)]);"},
      {"no calls", "return await batch(SECRET, 0, []);"},
      {"more calls than a batch may carry",
       "var calls = []; for (var i = 1; i <= " + std::to_string(kMaxBatchCalls + 1) +
           "; i++) calls.push(probe(i));"
           "return await batch(SECRET, calls.length, calls);"},
      {"more bytes than a batch may carry", "var big = probe(2); big.args.t = 'x'.repeat(" +
                                                std::to_string(kMaxBatchBytes) +
                                                "); return await batch(SECRET, 2, [probe(1), big]);"},
      {"long texts beside it", "return await batch(SECRET, 2, [probe(1), probe(2)], 'y'.repeat(70000));"},
      {"a call nested deeper than one alone may be",
       "return await batch(SECRET, 2, [probe(1), '{\"id\":2,\"cmd\":\"probe\",\"args\":' + deep(127) + '}']);"},
  };
  const Case taken = {"calls as deep as one alone, and calls without an id",
                      "return await batch(SECRET, 4, ['{\"id\":1,\"cmd\":\"echo\",\"args\":' + deep(126) + '}',"
                      " { cmd: 'probe' }, 5, { id: 3, cmd: 7 }]);"};
  std::vector<std::string> seen, handled;
  std::string accepted;
  auto code = with_page(
      "test.messages.batches",
      [&](WebKitWebView* view, const PostSpy& spy) {
        ASSERT_TRUE(wait_until([&] { return !spy.secret.empty(); }));
        const std::string prelude = "var SECRET = '" + spy.secret + "';" + tools;
        const std::string world(shell::gtk::bridge::kBridgeWorld);
        seen = run_cases(view, prelude, cases, 60s, world.c_str());
        accepted = run_cases(view, prelude, {taken}, 60s, world.c_str()).front();
      },
      &handled);
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], "\"Refused\"") << cases[i].name;
  EXPECT_EQ(accepted, "\"[[1,true," + std::string(126, '[') + std::string(126, ']') +
                          "],[3,false,\\\"page message has no command name\\\"]]\"");
  EXPECT_EQ(std::count(handled.begin(), handled.end(), "probe"), 0) << "a refused batch ran a call";
}

// Once the shown page's origin is no longer admitted, a batch its bridge
// posts with the right secret is refused unread, and the late answer of a
// call it made before goes nowhere.
TEST(PageMessages, APageNoLongerAdmittedGetsNoBatchTaken) {
  test_support::HttpServer server;
  server.add("/page.html", "<!doctype html><title>page</title><p>page</p>");
  std::mutex mutex;
  std::vector<std::string> order;
  Later later;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, order, &later));
  std::string before, refused, late;
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.messages.revoked"), [&](shell::AppHandle& app) {
        PostSpy spy;
        auto main = app.get_window("main");
        WebKitWebView* view = shell::gtk::native_web_view("main");
        app.admit_page_origins({server.origin()});
        ASSERT_TRUE(main->navigate(server.url("/page.html")).has_value());
        ASSERT_TRUE(test_support::wait_for_js(view, "return location.port + typeof window.__KELNIR__;",
                                              "\"" + std::to_string(server.port()) + "object\"", 20s));
        spy.secret.clear();
        before = eval_js(view,
                         "var k = window.__KELNIR__; window.got = [];"
                         "k.invoke('later', { tag: 'revoked' }).then(function (v) { window.got.push(v.tag); });"
                         "return await k.invoke('ping');");
        ASSERT_TRUE(wait_until([&] { return !spy.secret.empty(); }));
        app.admit_page_origins({});
        refused = eval_js(view,
                          "var h = window.webkit.messageHandlers.__kelnirBridge;"
                          "var text = '[{\"secret\":\"" +
                              spy.secret +
                              "\",\"calls\":2},{\"id\":1,\"cmd\":\"probe\"},{\"id\":2,\"cmd\":\"probe\"}]';"
                              "return await h.postMessage(text).then(function () { return 'fulfilled'; },"
                              "  function (e) { return e.message; });",
                          20s, std::string(shell::gtk::bridge::kBridgeWorld).c_str());
        for (auto& [args, resolver] : later) resolver.resolve(args);
        test_support::pump_for(300ms);
        late = eval_js(view, "return window.got;");
        later.clear();  // with the window still there
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(before, "true");
  EXPECT_EQ(refused, "\"Refused\"");
  EXPECT_EQ(late, "[]");
  EXPECT_EQ(std::count(order.begin(), order.end(), "probe"), 0) << "a page no longer admitted ran a call";
}

// Marks name long texts by their place; anything else is refused.
TEST(PageMessages, MarksNameEachLongTextOnce) {
  using shell::gtk::bridge::decode_message;
  using shell::gtk::bridge::MessageTexts;
  const std::string secret = *shell::gtk::bridge::make_secret();
  const std::string token = secret.substr(0, 32);
  const std::string mark = std::string(1, '\0') + token + ":";
  auto envelope = [&](const nlohmann::json& args) {
    return nlohmann::json{{"secret", secret}, {"mark", token}, {"message", {{"id", 1}, {"cmd", "x"}, {"args", args}}}}
        .dump();
  };
  struct Decoding {
    std::string name;
    MessageTexts texts;
    std::optional<nlohmann::json> args;  // nullopt: refused
  };
  const std::string big(1000, 'b');
  const std::vector<Decoding> cases = {
      {"two marks in place",
       {envelope({{"a", mark + "1"}, {"b", {mark + "0"}}}), {"zero", "one"}},
       nlohmann::json{{"a", "one"}, {"b", {"zero"}}}},
      {"a mark of another token",
       {envelope({{"a", std::string(1, '\0') + std::string(32, '0') + ":0"}, {"b", mark + "0"}}), {big}},
       nlohmann::json{{"a", std::string(1, '\0') + std::string(32, '0') + ":0"}, {"b", big}}},
      {"a text beyond the marks", {envelope({{"a", mark + "1"}}), {big}}, std::nullopt},
      {"a text named twice", {envelope({{"a", mark + "0"}, {"b", mark + "0"}}), {big}}, std::nullopt},
      {"a text named by none", {envelope({{"a", mark + "0"}}), {big, big}}, std::nullopt},
      {"a mark with no number", {envelope({{"a", mark + "0x"}}), {big}}, std::nullopt},
      {"too many texts",
       {envelope({{"a", 1}}), std::vector<std::string>(shell::gtk::bridge::kMaxLongTexts + 1, "t")},
       std::nullopt},
      {"texts together too large",
       {envelope({{"a", mark + "0"}}), {std::string(shell::gtk::bridge::kMaxMessageBytes, 't')}},
       std::nullopt},
      {"texts without a secret",
       {nlohmann::json{{"mark", token}, {"message", {{"a", mark + "0"}}}}.dump(), {big}},
       std::nullopt},
      {"texts without a mark",
       {nlohmann::json{{"secret", secret}, {"message", {{"a", mark + "0"}}}}.dump(), {big}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode_message(c.texts, secret);
    ASSERT_EQ(decoded.has_value(), c.args.has_value()) << c.name;
    if (decoded) {
      EXPECT_EQ(decoded->message["args"], *c.args) << c.name;
    }
  }
}

}  // namespace
