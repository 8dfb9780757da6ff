// The page bridge under real WebKitGTK: what pages can and cannot reach.
#include <gtest/gtest.h>

#include <atomic>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

const std::string kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "frame-src 'self' http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:*";

// The hashed inline script asks for the version through the bridge and
// collects what frames post to it.
const std::string kIndexScript = R"JS(
  window.__KELNIR__.invoke('get_app_version').then(function (v) {
    document.getElementById('version').textContent = 'v' + v;
  });
  window.addEventListener('message', function (e) {
    document.getElementById('frame').textContent = String(e.data);
  });
  window.__KELNIR__.listen('deep-link://new-url', function (e) {
    document.getElementById('links').textContent = JSON.stringify(e.payload);
  });
  )JS";

// The body contains two inline scripts. Only the first, kIndexScript, has its hash listed in the
// context, so the second one, which would set "rogue" to "ran", is expected to stay blocked.
std::string index_html(const std::string& extra_body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
         "<style nonce=\"__SHELL_STYLE_NONCE__\">p { margin: 0 }</style></head><body>"
         "<p id=\"version\"></p><p id=\"rogue\">untouched</p><p id=\"frame\"></p><p id=\"links\"></p>" +
         extra_body + "<script>" + kIndexScript +
         "</script><script>document.getElementById('rogue').textContent = 'ran';</script></body></html>";
}

// The hash source is computed over kIndexScript exactly as it is placed between the script tags;
// any change to that text or its whitespace would stop the script from running.
shell::AppContext context_with(const std::string& id, const std::string& extra_body = "") {
  return test_support::make_context(
      id, {{"/index.html", index_html(extra_body), {test_support::sha256_source(kIndexScript)}}}, kPolicy);
}

// Counts program commands by name and answers get_app_version.
struct Commands {
  // Counters are atomic because the handler runs on the app's thread while the test reads them
  // later.
  std::atomic<int> probes_from_top{0};
  std::atomic<int> probes_other{0};
  shell::CommandHandler handler() {
    return [this](shell::CommandRequest& r) {
      if (r.command == "get_app_version") {
        r.resolver.resolve(shell::app_version_text(r.app.context()));
        return true;
      }
      if (r.command == "probe") {
        // body is a variant; get_if gives null when it does not hold JSON, and such a probe is
        // counted as "other".
        const auto* args = std::get_if<nlohmann::json>(&r.body);
        // value() yields "" when "from" is absent, so only an explicit "top" counts as coming from
        // the top page.
        const bool top = args && args->value("from", "") == "top";
        (top ? probes_from_top : probes_other)++;
        r.resolver.resolve("probed");
        return true;
      }
      // Returning false leaves every other command unanswered by this handler.
      return false;
    };
  }
};

// eval_js returns the result encoded as JSON, which is why the expected texts carry their own
// quotes.
std::string text_of(WebKitWebView* view, const std::string& id) {
  return eval_js(view, "return document.getElementById('" + id + "').textContent;");
}

TEST(PageBridge, LoadingPageShowsVersionButUnlistedInlineScriptIsBlocked) {
  Commands commands;
  shell::AppBuilder builder;
  builder.invoke_handler(commands.handler());
  std::string version, rogue;
  auto code = test_support::run_app(builder, context_with("test.bridge.version"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_NE(view, nullptr);
    // Polls until the invoke promise has resolved and filled in the version.
    wait_until([&] { return text_of(view, "version") == "\"v9.8.7\""; });
    version = text_of(view, "version");
    rogue = text_of(view, "rogue");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(version, "\"v9.8.7\"");
  // The policy lists a hash, so 'unsafe-inline' no longer admits the second script.
  EXPECT_EQ(rogue, "\"untouched\"");
}

TEST(PageBridge, CrossOriginFrameCannotInvokeAnything) {
  test_support::HttpServer server;
  // The frame tries everything it can reach: a bridge object of its own, the
  // raw message handler with a guessed secret, and the parent's object.
  server.add("/probe.html", R"HTML(<!doctype html><script>
    var report = {};
    report.own = typeof window.__KELNIR__;
    try { report.parent = typeof parent.__KELNIR__.invoke; } catch (e) { report.parent = 'blocked'; }
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__kelnirBridge;
    report.handler = h ? 'reachable' : 'absent';
    var envelope = { secret: '0000000000000000000000000000000000000000000000000000000000000000',
                     message: { id: 1, cmd: 'probe', args: {} } };
    (h ? h.postMessage(envelope) : Promise.reject('no handler')).then(
      function (r) { report.raw = 'answered ' + JSON.stringify(r); },
      function (e) { report.raw = 'refused'; }).then(function () {
        parent.postMessage(JSON.stringify(report), '*');
      });
  </script>)HTML");
  Commands commands;
  shell::AppBuilder builder;
  builder.invoke_handler(commands.handler());
  std::string report;
  // The frame's server is a different origin from the appshell page that embeds it.
  auto ctx = context_with("test.bridge.iframe", "<iframe src=\"" + server.url("/probe.html") + "\"></iframe>");
  auto code = test_support::run_app(builder, std::move(ctx), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    // The frame posts its report as JSON text; after eval_js quoting it begins with "{.
    wait_until([&] { return text_of(view, "frame").starts_with("\"{"); });
    report = text_of(view, "frame");
    // The top page itself still reaches the same command.
    eval_js(view, "return window.__KELNIR__.invoke('probe', { from: 'top' });");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_TRUE(report.starts_with("\"{")) << report;
  // Parsed twice: first the eval_js JSON string, then the report text inside it.
  auto parsed = nlohmann::json::parse(nlohmann::json::parse(report).get<std::string>());
  EXPECT_EQ(parsed["own"], "undefined");
  EXPECT_EQ(parsed["parent"], "blocked");
  // The frame sees no message handler, so its raw post is rejected and reported as "refused".
  EXPECT_EQ(parsed["handler"], "absent");
  EXPECT_EQ(parsed["raw"], "refused");
  // No probe from the frame reached the handler; the only counted probe is the top page's.
  EXPECT_EQ(commands.probes_other.load(), 0);
  EXPECT_EQ(commands.probes_from_top.load(), 1);
}

// The grant table admits http pages of 127.0.0.1 on any port; only the
// origin the application admitted (its own server's) gets the page object
// and answers, not another local program's server on the next port.
TEST(PageBridge, OnlyAdmittedOriginsGetTheBridge) {
  test_support::HttpServer admitted_server("127.0.0.1");
  // The servers differ from the admitted one only by address or by port.
  test_support::HttpServer other_server("127.0.0.2");  // loopback, but not an admitted origin
  test_support::HttpServer other_port("127.0.0.1");    // same host, another port
  const std::string page = "<!doctype html><title>p</title><p>plain page</p>";
  admitted_server.add("/page.html", page);
  other_server.add("/page.html", page);
  other_port.add("/page.html", page);

  Commands commands;
  shell::AppBuilder builder;
  builder.invoke_handler(commands.handler());
  std::map<std::string, std::string> seen;
  auto code = test_support::run_app(builder, context_with("test.bridge.origins"), [&](shell::AppHandle& app) {
    auto main = app.get_window("main");
    WebKitWebView* view = shell::gtk::native_web_view("main");
    // Admitted during setup, before any of the navigations below, so every probed page is judged
    // against this list.
    app.admit_page_origins({admitted_server.origin(), "http://localhost:" + std::to_string(admitted_server.port())});
    for (const std::string& url : {std::string("data:text/html,<title>d</title>"), other_server.url("/page.html"),
                                   other_port.url("/page.html"), admitted_server.url("/page.html")}) {
      ASSERT_TRUE(main->navigate(url).has_value());
      // Waits until loading has finished on this exact URL, not the previous page's.
      wait_until([&] { return !webkit_web_view_is_loading(view) && main->url() == url; });
      // Keeps the main loop running a little longer after load before probing.
      test_support::pump_for(100ms);
      // The probe reports three things: whether a page object exists, whether the raw message
      // handler is reachable, and what get_app_version returns through the page object.
      std::string probe =
          eval_js(view,
                  "var h = window.webkit && window.webkit.messageHandlers.__kelnirBridge;"
                  "var raw = !h ? 'unreachable' : await h.postMessage({ message: { id: 1, cmd: 'probe', args: {} } })"
                  "  .then(function () { return 'answered'; }, function () { return 'refused'; });"
                  "var api = typeof window.__KELNIR__;"
                  "var call = api === 'object' ? await window.__KELNIR__.invoke('get_app_version') : null;"
                  "return api + ' ' + raw + ' ' + call;");
      seen[url] = probe;
    }
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  // No page script reaches the window's message handler at all.
  EXPECT_EQ(seen["data:text/html,<title>d</title>"], "\"undefined unreachable null\"");
  EXPECT_EQ(seen[other_server.url("/page.html")], "\"undefined unreachable null\"");
  EXPECT_EQ(seen[other_port.url("/page.html")], "\"undefined unreachable null\"");
  // Only the admitted origin gets the page object and a version answer, yet even there the raw
  // handler is not reachable from page script.
  EXPECT_EQ(seen[admitted_server.url("/page.html")], "\"object unreachable 9.8.7\"");
  // No raw probe from any page ever reached the handler.
  EXPECT_EQ(commands.probes_other.load(), 0);
}

TEST(PageBridge, EnvelopeNeedsTheSecret) {
  auto secret = shell::gtk::bridge::make_secret();
  ASSERT_TRUE(secret.has_value());
  // The secret is 64 characters long, and two calls give different secrets.
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_NE(*secret, *shell::gtk::bridge::make_secret());
  const nlohmann::json message = {{"id", 1}, {"cmd", "x"}};
  // An envelope carrying the matching secret and a message is opened.
  EXPECT_TRUE(shell::gtk::bridge::open_envelope({{"secret", *secret}, {"message", message}}, *secret).has_value());
  // Each of these either lacks the made secret or is not an envelope object, and all are refused.
  for (const nlohmann::json& bad :
       {nlohmann::json{{"message", message}}, nlohmann::json{{"secret", ""}, {"message", message}},
        nlohmann::json{{"secret", std::string(64, '0')}, {"message", message}}, nlohmann::json(message),
        nlohmann::json("text")})
    EXPECT_FALSE(shell::gtk::bridge::open_envelope(bad, *secret).has_value()) << bad.dump();
  // An envelope with "events" set opens as the events kind.
  auto events = shell::gtk::bridge::open_envelope({{"secret", *secret}, {"events", true}}, *secret);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->kind, shell::gtk::bridge::Envelope::Kind::events);
  // A "part" envelope carries the part index, here 7.
  auto part = shell::gtk::bridge::open_envelope({{"secret", *secret}, {"part", 7}}, *secret);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->kind, shell::gtk::bridge::Envelope::Kind::part);
  EXPECT_EQ(part->part, 7u);
  // The part index must be a non-negative integer: a negative number, a string and a fraction are
  // refused.
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json("7"), nlohmann::json(1.5)})
    EXPECT_FALSE(shell::gtk::bridge::open_envelope({{"secret", *secret}, {"part", bad}}, *secret).has_value())
        << bad.dump();
}

// A long reply is cut into parts that are each valid UTF-8 and together the
// whole text, whatever character stands at a cut.
TEST(PageBridge, ReplyPartsNeverSplitACharacter) {
  using shell::gtk::bridge::reply_part_end;
  struct Case {
    std::string name;
    std::string unit;  // repeated to fill the text
  };
  const Case cases[] = {
      {"ASCII", "abc"},
      {"two-byte characters", "\xc3\xa9"},
      {"three-byte characters", "a\xe2\x82\xac"},
      {"four-byte characters",
       "\xf0\x9f\x8f\xa5"
       "b"},
      {"all widths", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\xa5z"},
  };
  for (const auto& c : cases) {
    std::string text;
    while (text.size() < 1000) text += c.unit;
    // 4 is the byte length of the widest character in these texts, so a part of that size can
    // always hold at least one whole character.
    for (std::size_t limit : {4u, 5u, 7u, 64u}) {
      std::string whole;
      for (std::size_t from = 0; from < text.size();) {
        // For example, with limit 4, a 2-byte character followed by a 3-byte one cannot share a
        // part (5 bytes), so the first part must end after 2 bytes.
        const auto end = reply_part_end(text, from, limit);
        // The end must move forward on every pass, otherwise this loop would never finish.
        ASSERT_GT(end, from) << c.name << ", limit " << limit;
        ASSERT_LE(end - from, limit) << c.name;
        const auto part = text.substr(from, end - from);
        EXPECT_TRUE(g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
            << c.name << ", limit " << limit << ", at " << from;
        whole += part;
        from = end;
      }
      EXPECT_EQ(whole, text) << c.name << ", limit " << limit;
    }
  }
  // With the default limit, a 5-byte text fits in one part, so that limit is at least 5.
  EXPECT_EQ(reply_part_end("short", 0), 5u);
}

// Message texts are refused before parsing when they nest too deeply; only
// brackets outside strings count.
TEST(PageBridge, MessageTextLimits) {
  using shell::gtk::bridge::kMaxMessageDepth;
  using shell::gtk::bridge::parse_message_text;
  // nested(3) gives "[[[]]]", a text three levels deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // The string case holds 1000 '[' and an escaped quote inside a string value; it passes because
  // those brackets are inside the string, and the escaped quote does not end the string early.
  const Case cases[] = {
      {"deepest allowed", nested(kMaxMessageDepth), true},
      {"one level deeper", nested(kMaxMessageDepth + 1), false},
      {"brackets in a string", "{\"a\":\"" + std::string(1000, '[') + "\\\"\"}", true},
      {"not JSON", "{\"a\":", false},
      {"thirty thousand levels", nested(30000), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_message_text(c.text).has_value(), c.accepted) << c.name;
}

}  // namespace
