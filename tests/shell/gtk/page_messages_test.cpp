// Large page messages: texts of any size and content come back unchanged
// whichever way they travel, a message's marks cannot be misused, and a large
// message being read leaves the window answering other calls.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

// `echo` answers its arguments, `text` its argument `text`, `bytes` the
// number of raw bytes, `bad_text` a text that is not valid UTF-8, `ping`
// true. `order` records the commands in the order they were handled.
shell::CommandHandler commands(std::mutex& mutex, std::vector<std::string>& order) {
  return [&mutex, &order](shell::CommandRequest& r) {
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
    } else if (r.command == "ping" || r.command == "size") {
      r.resolver.resolve(true);
    } else {
      return false;
    }
    return true;
  };
}

// Texts through every road: short ones inside the JSON, long ones beside it,
// deep ones inside it again; answers as they are or as JSON.
TEST(PageMessages, TextsComeBackUnchanged) {
  struct Case {
    std::string name;
    std::string script;  // an async body answering true, or what went wrong
  };
  // `same(a, b)`: a and b are equal as JSON (the arguments' members reach the
  // command in the order of their names, so the cases write them so).
  const std::string same = "var same = function (a, b) { return JSON.stringify(a) === JSON.stringify(b); };"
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
      {"a text that looks like a mark",
       "var a = { long: odd.repeat(9000), t: '\\u0000' + '0'.repeat(64) + ':0' };"
       " return same(await k.invoke('echo', a), a);"},
      {"long key", "var a = {}; a[odd.repeat(9000)] = 1; return same(await k.invoke('echo', a), a);"},
      {"long raw bytes",
       "var b = new Uint8Array(300000); for (var i = 0; i < b.length; i++) b[i] = i & 255;"
       " return (await k.invoke('bytes', b)) === 300000;"},
      {"an answer that is no valid UTF-8 text",
       "return (await k.invoke('bad_text')) === 'ab\\ufffd\\ufffd\\u0000cd';"},
  };
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::string> seen;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, order));
  auto code = test_support::run_app(builder, test_support::plain_context("test.messages.texts"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    for (const auto& c : cases)
      seen.push_back(eval_js(view,
                             "return await (async function () {" + same + c.script +
                                 "})().catch(function (e) { return 'failed: ' + e; });",
                             60s));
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
  auto code = test_support::run_app(builder, test_support::plain_context("test.messages.large"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    // 512 texts just short of the long-text size: 32 MB of JSON to parse.
    outcome = eval_js(view,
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

// Marks name long texts by their place; anything else is refused.
TEST(PageMessages, MarksNameEachLongTextOnce) {
  using shell::gtk::bridge::decode_message;
  using shell::gtk::bridge::MessageTexts;
  const std::string secret = *shell::gtk::bridge::make_secret();
  const std::string mark = std::string(1, '\0') + secret + ":";
  auto envelope = [&](const nlohmann::json& args) {
    return nlohmann::json{{"secret", secret}, {"message", {{"id", 1}, {"cmd", "x"}, {"args", args}}}}.dump();
  };
  struct Case {
    std::string name;
    MessageTexts texts;
    std::optional<nlohmann::json> args;  // nullopt: refused
  };
  const std::string big(1000, 'b');
  const std::vector<Case> cases = {
      {"two marks in place", {envelope({{"a", mark + "1"}, {"b", {mark + "0"}}}), {"zero", "one"}},
       nlohmann::json{{"a", "one"}, {"b", {"zero"}}}},
      {"a mark with another secret",
       {envelope({{"a", std::string(1, '\0') + std::string(64, '0') + ":0"}, {"b", mark + "0"}}), {big}},
       nlohmann::json{{"a", std::string(1, '\0') + std::string(64, '0') + ":0"}, {"b", big}}},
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
      {"texts without a secret", {nlohmann::json{{"message", {{"a", mark + "0"}}}}.dump(), {big}}, std::nullopt},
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
