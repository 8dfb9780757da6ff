// The page boundary under real WebKitGTK: no page script sees the bridge's
// secret whatever it does to its built-ins, no sub-frame can send, and a
// secret belongs to one document.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

const std::string kBridgeWorld(shell::gtk::bridge::kBridgeWorld);

// `probe` counts and answers "probed", `echo` its arguments, `text` its
// argument `text`.
shell::CommandHandler commands(std::atomic<int>& probes) {
  return [&probes](shell::CommandRequest& r) {
    const auto* args = std::get_if<nlohmann::json>(&r.body);
    if (r.command == "probe") {
      ++probes;
      r.resolver.resolve("probed");
    } else if (r.command == "echo" && args) {
      r.resolver.resolve(*args);
    } else if (r.command == "text" && args && args->contains("text")) {
      r.resolver.resolve((*args)["text"]);
    } else {
      return false;
    }
    return true;
  };
}

// Runs the test application with its window on `server`'s page.html, which
// is admitted (with its localhost twin), and `body` once the page object is
// there.
shell::Result<int> on_admitted_page(const std::string& identifier, test_support::HttpServer& server,
                                    std::atomic<int>& probes,
                                    const std::function<void(shell::AppHandle&, WebKitWebView*)>& body) {
  server.add("/page.html", "<!doctype html><title>p</title><p>admitted page</p>");
  shell::AppBuilder builder;
  builder.invoke_handler(commands(probes));
  return test_support::run_app(builder, test_support::plain_context(identifier), [&](shell::AppHandle& app) {
    app.admit_page_origins({server.origin(), "http://localhost:" + std::to_string(server.port())});
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(app.get_window("main")->navigate(server.url("/page.html")).has_value());
    ASSERT_TRUE(test_support::wait_for_js(view, "return location.pathname + ' ' + typeof window.__KELNIR__;",
                                          "\"/page.html object\""));
    body(app, view);
  });
}

// Hooks on every built-in a message could touch: index setters and getters
// on Array.prototype, getters on Object.prototype, JSON, String.prototype,
// Promise (then, constructor, species), Function.prototype's call, apply and
// bind, the message port and its events. Each keeps whatever it is handed.
const std::string kHooks = R"JS(
  var kept = new Map(), busy = false, n = 0;
  var define = Object.defineProperty, apply = Reflect.apply, mapSet = Map.prototype.set;
  var keep = function (v) { if (!busy) { busy = true; apply(mapSet, kept, [n++, v]); busy = false; } };
  var keepAll = function (self, args) { keep(self); for (var i = 0; i < args.length; i++) keep(args[i]); };
  var desc = function (d) { var o = Object.create(null); for (var k in d) o[k] = d[k]; return o; };
  for (var i = 0; i < 8; i++) (function (i) {
    var values = new WeakMap();
    define(Array.prototype, i, desc({ configurable: true,
      get: function () { keep(this); return values.get(this); },
      set: function (v) { keepAll(this, [v]); define(this, i, desc({ value: v, writable: true, enumerable: true, configurable: true })); } }));
  })(i);
  ['secret', 'message', 'mark', 'claim', 'events', 'part', 'sending', 'then', 'toJSON', 'json', 'texts'].forEach(function (name) {
    define(Object.prototype, name, desc({ configurable: true,
      get: function () { keep(this); return undefined; },
      set: function (v) { keepAll(this, [v]); define(this, name, desc({ value: v, writable: true, enumerable: true, configurable: true })); } }));
  });
  var wrap = function (holder, name) {
    var original = holder[name];
    define(holder, name, desc({ configurable: true, writable: true, value: function () {
      keepAll(this, arguments); return apply(original, this, arguments); } }));
  };
  ['stringify', 'parse'].forEach(function (name) { wrap(JSON, name); });
  ['slice', 'charCodeAt', 'concat', 'indexOf', 'substring', 'substr', 'split', 'replace', 'startsWith', 'charAt',
   'toString', 'valueOf'].forEach(function (name) { wrap(String.prototype, name); });
  ['then', 'catch', 'finally'].forEach(function (name) { wrap(Promise.prototype, name); });
  ['call', 'apply', 'bind'].forEach(function (name) { wrap(Function.prototype, name); });
  ['push', 'join', 'concat', 'slice'].forEach(function (name) { wrap(Array.prototype, name); });
  wrap(MessagePort.prototype, 'postMessage');
  wrap(EventTarget.prototype, 'dispatchEvent');
  wrap(EventTarget.prototype, 'addEventListener');
  wrap(Crypto.prototype, 'getRandomValues');
  define(Promise.prototype, 'constructor', desc({ configurable: true, get: function () { keep(this); return Promise; } }));
  define(Promise, Symbol.species, desc({ configurable: true, get: function () { keep(this); return Promise; } }));
  var data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get;
  define(MessageEvent.prototype, 'data', desc({ configurable: true, get: function () {
    var v = apply(data, this, []); keepAll(this, [v]); return v; } }));
  window.keptValues = kept;
  window.keptText = function () {
    busy = true;
    var texts = [];
    kept.forEach(function (v) {
      if (typeof v === 'string') { texts.push(v); return; }
      if (v === null || typeof v !== 'object') return;
      try { texts.push(JSON.stringify(v)); } catch (e) {}
      try { if (v instanceof Error || v instanceof DOMException) texts.push(String(v.message)); } catch (e) {}
      try { for (var k in v) if (typeof v[k] === 'string') texts.push(v[k]); } catch (e) {}
    });
    return texts;
  };
  return n;
)JS";

// Whatever a page replaces or hooks, before or between its calls, nothing it
// sees carries the secret, and the calls, long texts, parts, long answers
// and events all still work.
TEST(PageBoundary, HooksOnBuiltInsSeeNoSecret) {
  test_support::HttpServer server;
  std::atomic<int> probes{0};
  std::string results, found, own_text_seen;
  test_support::PostSpy spy;
  auto code = on_admitted_page("test.boundary.hooks", server, probes, [&](shell::AppHandle& app, WebKitWebView* view) {
    ASSERT_FALSE(eval_js(view, kHooks).starts_with("error")) << "the hooks were not installed";
    eval_js(view, "window.got = []; window.__KELNIR__.listen('ping', function (e) { window.got.push(e.payload.n); });");
    results = eval_js(view, R"JS(
      var k = window.__KELNIR__, out = [];
      var small = { a: 1, b: [1, 2, 'three'], c: { d: null } };
      out.push(JSON.stringify(await k.invoke('echo', small)) === JSON.stringify(small));
      var long = { a: 'x'.repeat(70000), b: ['y'.repeat(70000), 'z', 'w'.repeat(90000)] };
      out.push(JSON.stringify(await k.invoke('echo', long)) === JSON.stringify(long));
      var big = 'q'.repeat(3 << 20);
      out.push((await k.invoke('text', { text: big })) === big);
      out.push(await k.invoke('probe'));
      return out;
    )JS",
                      120s);
    app.emit("ping", {{"n", 7}});
    test_support::wait_for_js(view, "return window.got.length;", "1");
    ASSERT_FALSE(spy.secret.empty());
    // The hooks sit on the message's way: they saw the page's own long text.
    own_text_seen = eval_js(view,
                            "var t = 'w'.repeat(90000); return window.keptText().some(function (k) {"
                            " return k.indexOf(t) >= 0; });");
    found = eval_js(
        view, "return window.keptText().filter(function (t) { return t.indexOf('" + spy.secret + "') >= 0; }).length;");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(results, "[true,true,true,\"probed\"]");
  EXPECT_EQ(own_text_seen, "true") << "the hooks saw nothing of the calls";
  EXPECT_EQ(found, "0") << "a hook saw the secret";
}

// Every kind of sub-frame, given the top document's secret, finds no page
// object and no handler to post to: no call, no claim, and a post of 256 Mi
// characters costs the window nothing.
TEST(PageBoundary, NoSubFrameCanSend) {
  test_support::HttpServer server;
  test_support::HttpServer other_port("127.0.0.1");
  test_support::HttpServer v6("::1");
  // The frame's script: the secret comes in the address's fragment or is
  // written in; it reports to the top document.
  const std::string frame_script = R"JS(
    var secret = location.hash.slice(1) || window.SECRET, kind = window.KIND || decodeURIComponent(location.search.slice(1));
    var report = { kind: kind, own: typeof window.__KELNIR__ };
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__kelnirBridge;
    report.handler = h ? 'reachable' : 'absent';
    var post = function (m) {
      if (!h) return Promise.resolve('Refused: no handler');
      return h.postMessage(m).then(function () { return 'fulfilled'; }, function (e) { return e.message; });
    };
    var posts = [post('{"secret":"' + secret + '","message":{"id":1,"cmd":"probe","args":{}}}'),
                 post('{"claim":"' + secret + '"}')];
    Promise.all(posts).then(function (r) { report.posts = r; parent.postMessage(JSON.stringify(report), '*'); });
    // Asked by the top document, one post of 256 Mi characters.
    window.addEventListener('message', function (e) {
      if (e.data !== 'big') return;
      post('x'.repeat(256 * 1024 * 1024)).then(function (r) {
        parent.postMessage(JSON.stringify({ kind: 'big', own: report.own, handler: report.handler, posts: [r] }), '*');
      });
    });
  )JS";
  const std::string frame_html = "<!doctype html><script>" + frame_script + "</script>";
  for (auto* s : {&server, &other_port, &v6}) s->add("/frame.html", frame_html);
  auto rss_kib = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  std::atomic<int> probes{0};
  std::string reports;
  long grown_kib = 0;
  test_support::PostSpy spy;
  auto code = on_admitted_page("test.boundary.frames", server, probes, [&](shell::AppHandle&, WebKitWebView* view) {
    ASSERT_TRUE(wait_until([&] { return !spy.secret.empty(); }));
    const std::string frames = R"JS(
      window.reports = [];
      window.addEventListener('message', function (e) { window.reports.push(JSON.parse(e.data)); });
      var add = function (src) { var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); };
      var inline = function (kind) {
        return '<!doctype html><script>window.SECRET = "' + SECRET + '"; window.KIND = "' + kind + '";</' +
               'script><script>' + FRAME + '</' + 'script>';
      };
      add(OTHER + '/frame.html?another%20port#' + SECRET);
      add(V6 + '/frame.html?[::1]#' + SECRET);
      add(LOCALHOST + '/frame.html?localhost#' + SECRET);
      add('/frame.html?same%20origin#' + SECRET);
      add('data:text/html,' + encodeURIComponent(inline('data:')));
      add(URL.createObjectURL(new Blob([inline('blob:')], { type: 'text/html' })));
      return 0;
    )JS";
    eval_js(view, "var SECRET = '" + spy.secret + "', OTHER = '" + other_port.origin() + "', V6 = '" + v6.origin() +
                      "', LOCALHOST = 'http://localhost:" + std::to_string(server.port()) +
                      "', FRAME = " + nlohmann::json(frame_script).dump() + ";" + frames);
    test_support::wait_for_js(view, "return window.reports.length;", "6", 120s);
    // The frames' drawing settles first; what follows is the post alone.
    test_support::pump_for(1500ms);
    const long before = rss_kib();
    eval_js(view, "document.querySelector('iframe').contentWindow.postMessage('big', '*'); return 0;");
    test_support::wait_for_js(view, "return window.reports.length;", "7", 120s);
    grown_kib = rss_kib() - before;
    reports = eval_js(view, "return window.reports.sort(function (a, b) { return a.kind < b.kind ? -1 : 1; });");
    // The top document itself still calls.
    EXPECT_EQ(eval_js(view, "return await window.__KELNIR__.invoke('probe');"), "\"probed\"");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  const auto parsed = nlohmann::json::parse(reports);
  ASSERT_TRUE(parsed.is_array() && parsed.size() == 7) << reports;
  for (const auto& report : parsed) {
    EXPECT_EQ(report["own"], "undefined") << report.dump();
    EXPECT_EQ(report["handler"], "absent") << report.dump();
    for (const auto& post : report["posts"]) EXPECT_EQ(post, "Refused: no handler") << report.dump();
  }
  EXPECT_EQ(probes.load(), 1) << "a sub-frame reached a command";
  EXPECT_LT(grown_kib, 8 * 1024) << "the window grew by " << grown_kib << " KiB on the large post";
}

// A document's bridge claims its secret once; the window takes no second
// claim, and after a reload the old secret is refused while the new
// document's is taken. (Only the bridge's own script world can post, so the
// test posts from there, as a script that had the secret would.)
TEST(PageBoundary, SecretBelongsToOneDocument) {
  test_support::HttpServer server;
  std::atomic<int> probes{0};
  std::string first_secret, second_secret;
  std::vector<std::string> seen;
  test_support::PostSpy spy;
  auto post = [&](WebKitWebView* view, const std::string& text) {
    return eval_js(view,
                   "return await window.webkit.messageHandlers.__kelnirBridge.postMessage(" +
                       nlohmann::json(text).dump() +
                       ").then(function () { return 'fulfilled'; }, function (e) { return e.message; });",
                   20s, kBridgeWorld.c_str());
  };
  auto probe = [](const std::string& secret) {
    return R"({"secret":")" + secret + R"(","message":{"id":1,"cmd":"probe","args":{}}})";
  };
  auto code = on_admitted_page("test.boundary.documents", server, probes, [&](shell::AppHandle&, WebKitWebView* view) {
    ASSERT_TRUE(wait_until([&] { return !spy.secret.empty(); }));
    first_secret = spy.secret;
    seen.push_back(post(view, probe(first_secret)));
    seen.push_back(post(view, R"({"claim":")" + std::string(64, 'a') + R"("})"));
    seen.push_back(post(view, probe(std::string(64, 'a'))));
    eval_js(view, "window.oldDocument = true; return 0;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(
        test_support::wait_for_js(view, "return !window.oldDocument && typeof window.__KELNIR__;", "\"object\""));
    ASSERT_TRUE(wait_until([&] { return spy.secret != first_secret; }));
    second_secret = spy.secret;
    seen.push_back(post(view, probe(first_secret)));
    seen.push_back(post(view, probe(second_secret)));
    seen.push_back(eval_js(view, "return await window.__KELNIR__.invoke('probe');"));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_NE(first_secret, second_secret);
  const std::vector<std::string> expected = {"\"\\u0001probed\"", "\"Refused\"",       "\"Refused\"",
                                             "\"Refused\"",       "\"\\u0001probed\"", "\"probed\""};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(probes.load(), 3);
}

}  // namespace
