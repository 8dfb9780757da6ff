// Answers that reach the page long after its message: the reply must outlive
// whatever JavaScript context WebKit used for the message, and its release
// must never touch one WebKit has dropped meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

const std::string kPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'";

// Texts a hub list can carry: quotes, line breaks, U+2028, an emoji, a NUL.
nlohmann::ordered_json odd_hubs() {
  nlohmann::ordered_json hubs = nlohmann::ordered_json::array();
  for (int n = 0; n < 29; ++n) {
    nlohmann::ordered_json hub;
    hub["name"] = "Stati\xc3\xb6n \"" + std::to_string(n) + "\"\nline\r\n\xe2\x80\xa8sep \xf0\x9f\x8f\xa5 " +
                  std::string("nul\0end", 7);
    hub["address"] = "10.0.0." + std::to_string(n);
    hub["port"] = 40000 + n;
    hub["note"] = "back\\slash \t tab \xe2\x80\xa9 </script>";
    hubs.push_back(hub);
  }
  return hubs;
}

// `hubs` answers the list at once; `slow` answers after `ms` milliseconds
// from a blocking-pool thread, the way discovery answers after its wait.
shell::CommandHandler commands(std::mutex& mutex, std::string& report) {
  return [&mutex, &report](shell::CommandRequest& r) {
    if (r.command == "report") {
      const auto* args = std::get_if<nlohmann::json>(&r.body);
      std::lock_guard lock(mutex);
      report = args ? args->dump() : "no arguments";
      r.resolver.resolve(nullptr);
      return true;
    }
    if (r.command == "hubs") {
      r.resolver.resolve(odd_hubs());
      return true;
    }
    if (r.command != "slow") return false;
    const auto* args = std::get_if<nlohmann::json>(&r.body);
    const int ms = args ? args->value("ms", 0) : 0;
    r.app.runtime().spawn_blocking([resolver = r.resolver, ms]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      resolver.resolve(odd_hubs());
    });
    return true;
  };
}

// The sequence that killed the program: a large list with odd texts, then
// calls whose answers come seconds later, one after the other. WebKit
// replaces the JavaScript context it uses for page messages once it was idle
// for ten seconds, so the answers at about ten seconds meet that switch from
// either side. Nothing else talks to the page meanwhile (the page reports
// through a command at the end). Before replies went without a JavaScript
// value, this crashed in about one run of four (heap corruption found by
// WebKit's allocator).
TEST(PageReply, LateAnswersOutliveTheMessageContext) {
  const std::string delays_ms = "[10000, 10001, 250, 0, 3500]";
  constexpr int kRounds = 3;
  std::mutex mutex;
  std::string report;
  shell::AppBuilder builder;
  builder.invoke_handler(commands(mutex, report));
  auto code = test_support::run_app(
      builder,
      test_support::make_context("test.reply.late", {{"/index.html", "<!doctype html><title>i</title>", {}}}, kPolicy),
      [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        eval_js(view,
                "(async function () {"
                "  var expected = JSON.stringify(await window.__KELNIR__.invoke('hubs'));"
                "  var bad = 0, calls = 0;"
                "  for (var round = 0; round < " +
                    std::to_string(kRounds) +
                    "; round++) {"
                    "    for (var ms of " +
                    delays_ms +
                    ") {"
                    "      var got = await window.__KELNIR__.invoke('slow', { ms: ms });"
                    "      calls++;"
                    "      if (JSON.stringify(got) !== expected) bad++;"
                    "    }"
                    "  }"
                    "  return { hubs: JSON.parse(expected).length, calls: calls, bad: bad };"
                    "})().catch(function (e) { return 'failed: ' + e; }).then(function (outcome) {"
                    "  window.__KELNIR__.invoke('report', { outcome: outcome });"
                    "});"
                    "return 0;");
        wait_until(
            [&] {
              std::lock_guard lock(mutex);
              return !report.empty();
            },
            110s);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  std::lock_guard lock(mutex);
  ASSERT_FALSE(report.empty()) << "the sequence did not end";
  EXPECT_EQ(nlohmann::json::parse(report)["outcome"],
            nlohmann::json({{"hubs", 29}, {"calls", 5 * kRounds}, {"bad", 0}}))
      << report;
}

}  // namespace
