// What reaches a page through the bridge under real WebKitGTK: answers and
// events with their members in order, events only for admitted pages, and
// nothing of the bridge for a page that replaces built-ins.
#include <gtest/gtest.h>

#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

// Keys in an order no sorting or hashing keeps, nested and inside arrays.
nlohmann::ordered_json ordered_record(int n) {
  nlohmann::ordered_json inner;
  inner["zeta"] = n;
  inner["alpha"] = "a";
  inner["mid"] = nullptr;
  nlohmann::ordered_json record;
  for (const char* key : {"z", "a", "m", "b", "y", "c", "x", "d", "w", "e"}) record[key] = key;
  record["nested"] = inner;
  record["list"] = nlohmann::ordered_json::array({inner, inner});
  record["n"] = n;
  return record;
}

shell::CommandHandler ordered_commands() {
  return [](shell::CommandRequest& r) {
    if (r.command == "get_app_version") {
      r.resolver.resolve("9.8.7");
      return true;
    }
    if (r.command != "ordered") return false;
    const auto* args = std::get_if<nlohmann::json>(&r.body);
    r.resolver.resolve(ordered_record(args ? args->value("n", 0) : 0));
    return true;
  };
}

// The first text of `received` (a JSON array of texts) that differs from
// `expected`, or "" when all match.
std::string first_difference(const std::string& received, const std::vector<std::string>& expected) {
  const auto texts = nlohmann::json::parse(received, nullptr, false);
  if (!texts.is_array() || texts.size() != expected.size()) return "received " + received.substr(0, 200);
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (texts[i] != expected[i]) return "#" + std::to_string(i) + " " + texts[i].dump();
  return "";
}

// The page compares the JSON text of what it received with the record's own
// text, member by member in order, for answers and for events alike.
TEST(PageDelivery, AnswersAndEventsKeepTheirMemberOrder) {
  constexpr int kCalls = 40;
  shell::AppBuilder builder;
  builder.invoke_handler(ordered_commands());
  std::string answers, events;
  std::vector<std::string> expected;
  for (int n = 0; n < kCalls; ++n) expected.push_back(ordered_record(n).dump());
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.delivery.order"), [&](shell::AppHandle& app) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        answers = eval_js(view,
                          "var texts = [];"
                          "for (var n = 0; n < " +
                              std::to_string(kCalls) +
                              "; n++)"
                              "  texts.push(JSON.stringify(await window.__KELNIR__.invoke('ordered', { n: n })));"
                              "return texts;");
        eval_js(view,
                "window.heard = [];"
                "window.__KELNIR__.listen('ordered', function (e) { window.heard.push(JSON.stringify(e.payload)); });");
        for (int n = 0; n < kCalls; ++n) app.emit("ordered", ordered_record(n));
        test_support::wait_for_js(view, "return window.heard.length;", std::to_string(kCalls));
        events = eval_js(view, "return window.heard;");
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(first_difference(answers, expected), "") << "answers";
  EXPECT_EQ(first_difference(events, expected), "") << "events";
}

// A page the bridge refuses defines the names the old delivery used; it must
// hear nothing, and so must the app's own page served by another program on
// another loopback port, while an admitted page keeps hearing events, also
// after the window went through the refused pages.
TEST(PageDelivery, EventsReachOnlyAdmittedPages) {
  test_support::HttpServer admitted_server("127.0.0.1");
  test_support::HttpServer refused_server("127.0.0.2");
  test_support::HttpServer other_port("127.0.0.1");
  refused_server.add("/trap.html", R"HTML(<!doctype html><title>trap</title><script>
    window.heard = [];
    var trap = function () { window.heard.push(JSON.stringify(Array.prototype.slice.call(arguments))); };
    window.__KELNIR__ = { __event: trap, __answer: trap, listen: trap, invoke: trap };
  </script>)HTML");
  const std::string app_page = R"HTML(<!doctype html><title>app</title><script>
    window.heard = [];
    window.__KELNIR__.listen('deep-link', function (e) { window.heard.push(JSON.stringify(e.payload)); });
  </script>)HTML";
  admitted_server.add("/app.html", app_page);
  other_port.add("/app.html", app_page);
  const nlohmann::ordered_json link = nlohmann::ordered_json::array({"kelnir://open/session?token=t0ken"});
  const nlohmann::ordered_json later_link = nlohmann::ordered_json::array({"kelnir://open/after"});

  shell::AppBuilder builder;
  builder.invoke_handler(ordered_commands());
  std::string trapped, other_port_heard, first_heard, second_heard;
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.delivery.refused"), [&](shell::AppHandle& app) {
        auto main = app.get_window("main");
        WebKitWebView* view = shell::gtk::native_web_view("main");
        auto open = [&](const std::string& url) {
          ASSERT_TRUE(main->navigate(url).has_value());
          ASSERT_TRUE(wait_until([&] {
            return !webkit_web_view_is_loading(view) && main->url() == url &&
                   eval_js(view, "return Array.isArray(window.heard);") == "true";
          }));
        };
        auto heard = [&] { return eval_js(view, "return window.heard;"); };
        app.admit_page_origins({admitted_server.origin()});

        open(admitted_server.url("/app.html"));
        app.emit("deep-link", link);
        wait_until([&] { return heard() != "[]"; });
        first_heard = heard();

        open(refused_server.url("/trap.html"));
        app.emit("deep-link", link);
        // A script evaluated after the emit has run once the event's delivery
        // (of the old kind, by evaluation) would have run too.
        ASSERT_TRUE(main->eval("window.after_emit = true;").has_value());
        ASSERT_TRUE(test_support::wait_for_js(view, "return window.after_emit === true;", "true"));
        test_support::pump_for(300ms);
        trapped = heard();

        open(other_port.url("/app.html"));
        app.emit("deep-link", link);
        ASSERT_TRUE(main->eval("window.after_emit = true;").has_value());
        ASSERT_TRUE(test_support::wait_for_js(view, "return window.after_emit === true;", "true"));
        test_support::pump_for(300ms);
        other_port_heard = heard();

        open(admitted_server.url("/app.html"));
        app.emit("deep-link", later_link);
        wait_until([&] { return heard().find("after") != std::string::npos; });
        second_heard = heard();
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  const std::string expected = nlohmann::json::array({link.dump()}).dump();
  EXPECT_EQ(trapped, "[]") << "a refused page received events";
  EXPECT_EQ(other_port_heard, "[]") << "a page on another loopback port received events";
  EXPECT_EQ(first_heard, expected);
  // The window went through the refused page; the next admitted page hears
  // again (the event held back meanwhile may come first).
  const auto second = nlohmann::json::parse(second_heard);
  ASSERT_TRUE(second.is_array() && !second.empty()) << second_heard;
  EXPECT_EQ(second.back(), later_link.dump());
}

// A page replaces what the bridge uses after it was set up; the hooks must
// see no bridge function and nothing that carries the bridge's secret, and
// calls and events still work.
TEST(PageDelivery, ReplacedBuiltInsSeeNothingOfTheBridge) {
  shell::AppBuilder builder;
  builder.invoke_handler(ordered_commands());
  std::string report;
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.delivery.hooks"), [&](shell::AppHandle& app) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        eval_js(view, R"JS(
      window.seen = { callers: [], values: [] };
      var note = function (f) {
        try { if (f.caller) window.seen.callers.push(String(f.caller).slice(0, 120)); }
        catch (e) { window.seen.callers.push('caller threw: ' + e); }
      };
      var then = Promise.prototype.then, parse = JSON.parse, stringify = JSON.stringify;
      Promise.prototype.then = function hookThen(a, b) { note(hookThen); return then.call(this, a, b); };
      JSON.parse = function hookParse(text) {
        note(hookParse); window.seen.values.push(String(text)); return parse(text);
      };
      JSON.stringify = function hookStringify(value) {
        note(hookStringify); var text = stringify(value); window.seen.values.push(text); return text;
      };
      Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value: function hookToJSON() {
        note(hookToJSON); window.seen.values.push(Object.keys(this).join(',')); return this;
      } });
      window.got = [];
      window.__KELNIR__.listen('ping', function (e) { window.got.push(e.payload.n); });
    )JS");
        eval_js(view, "window.version = await window.__KELNIR__.invoke('get_app_version');");
        app.emit("ping", {{"n", 1}});
        test_support::wait_for_js(view, "return window.got.length;", "1");
        report = eval_js(view,
                         "delete Object.prototype.toJSON;"
                         "return { version: window.version, got: window.got, seen: window.seen };");
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(report.starts_with("error")) << report;
  const auto parsed = nlohmann::json::parse(report);
  EXPECT_EQ(parsed["version"], "9.8.7");
  EXPECT_EQ(parsed["got"], nlohmann::json::array({1}));
  EXPECT_EQ(parsed["seen"]["callers"], nlohmann::json::array()) << "a hook reached a bridge function";
  for (const auto& value : parsed["seen"]["values"]) {
    const auto text = value.get<std::string>();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
