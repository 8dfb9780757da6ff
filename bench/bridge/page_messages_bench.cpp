// Page messages in the real window: a text echoed through the page bridge
// (window.__KELNIR__.invoke of a command that answers its argument) against
// the floor "bare page, handler returns the value": a bare WebKitGTK page in
// the same process that posts the same text to a script message handler with
// reply, whose native side hands the very value it got back
// (webkit_script_message_reply_return_value), no conversion, no copy. Both
// run on the same main loop, in the same rounds, order alternating; each call
// is timed inside its page from the send to the answer. Sizes 1 KiB to
// 10 MiB (a batch of calls per round for the small ones), then 100 and 1,000
// small calls in flight at once (time until all are answered). Per case:
// every round, medians (p25–p75) of both, the median (p25–p75) of the
// per-round ratios, and the longest the main loop was held while each ran.
// The load average before and after, and the whole tree's memory at the end
// (both pages share the process), are printed too.
//
// Reproduce (one size or case only with the second argument, as "10 MiB" or
// "1000 in flight"):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/test/bench/bridge/kelnir_page_messages_bench [rounds=10] [case]
// With KELNIR_BENCH_FLOOR=text the floor is "bare page, handler answers the
// text it read" instead: it reads the value as UTF-8 and answers it as the
// rejection text, the conversions the GLib API leaves a native handler that
// needs the text. The gap between the two floors is WebKit's conversion.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "../common/page_script.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using shell::gtk::GCharPtr;
using shell::gtk::GObjectPtr;

using bench::run_script;

// Longest time between two turns of the main loop, while armed: what one
// dispatch held it for. A 1 ms timer marks each turn.
class LoopHold {
 public:
  LoopHold() { tick_ = g_timeout_add(1, &LoopHold::on_tick, this); }
  ~LoopHold() { g_source_remove(tick_); }
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;
  void arm() {
    longest_ = 0;
    last_ = g_get_monotonic_time();
  }
  double longest_ms() const { return static_cast<double>(longest_) / 1000; }

 private:
  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<LoopHold*>(data);
    const gint64 now = g_get_monotonic_time();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint tick_ = 0;
  gint64 last_ = 0;
  gint64 longest_ = 0;
};

// Which floor: the true one, or the one that reads and answers the text.
bool text_floor() {
  const char* floor = g_getenv("KELNIR_BENCH_FLOOR");
  return floor && std::string(floor) == "text";
}

// The floor's page: a bare web view whose handler "floor" returns the value
// it got, as it is (or, as the text floor, answers the text it read).
class FloorPage {
 public:
  FloorPage() {
    ucm_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    g_signal_connect(ucm_.get(), "script-message-with-reply-received::floor",
                     text_floor() ? G_CALLBACK(on_text_message) : G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_.get(), "floor", nullptr);
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 800, 600);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm_.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_html(view_, "<!doctype html><title>floor</title>", "http://127.0.0.1/");
  }
  ~FloorPage() { gtk_widget_destroy(GTK_WIDGET(window_)); }
  FloorPage(const FloorPage&) = delete;
  FloorPage& operator=(const FloorPage&) = delete;
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
  }
  static gboolean on_text_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) {
    GCharPtr text(jsc_value_to_string(value));
    webkit_script_message_reply_return_error_message(reply, text ? text.get() : "");
    return TRUE;
  }
  GObjectPtr<WebKitUserContentManager> ucm_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// Defines `window.text` of `bytes` UTF-16 units in a page: text with the
// characters a JSON writer must escape or encode (a quote, a backslash, a
// line break, non-ASCII letters and a sign beyond Latin-1) once per 64.
std::string make_text_script(std::size_t units) {
  return fmt::format(
      "var chunk = 'Notes: BP 120/80, \"ok\", a\\\\b\\nM\\u00fcller \\u20ac 12. ';"
      "chunk = chunk + 'x'.repeat(64 - chunk.length);"
      "window.text = chunk.repeat(Math.ceil({0} / 64)).slice(0, {0}); return window.text.length;",
      units);
}

// One case: `units` of text per call; `batch` calls one after another per
// round, or (in_flight) all sent at once and timed until the last answer.
struct Case {
  std::string name;
  std::size_t units;
  int batch;
  bool in_flight = false;
};

// Milliseconds per call of `batch` calls of `send` (an expression of `text`
// that answers a promise of the echo) one after another; "bad" when an echo
// differed.
std::string timed_calls(const std::string& send, int batch) {
  return fmt::format(
      "var last = null; var t0 = performance.now();"
      "for (var i = 0; i < {1}; i++) last = await {0};"
      "var ms = (performance.now() - t0) / {1};"
      "return last === text ? ms : 'bad echo of ' + (typeof last === 'string' ? last.length : typeof last);",
      send, batch);
}

// Milliseconds until all of `count` calls sent at once are answered.
std::string timed_in_flight(const std::string& send, int count) {
  return fmt::format(
      "var calls = []; var t0 = performance.now();"
      "for (var i = 0; i < {1}; i++) calls.push({0});"
      "var all = await Promise.all(calls); var ms = performance.now() - t0;"
      "for (var i = 0; i < all.length; i++) if (all[i] !== text) return 'bad echo ' + i;"
      "return ms;",
      send, count);
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  return line;
}

double as_ms(const std::string& answer) {
  char* end = nullptr;
  const double v = std::strtod(answer.c_str(), &end);
  if (end == answer.c_str() || *end != '\0') {
    fmt::print(stderr, "a call failed: {}\n", answer.substr(0, 300));
    std::exit(1);
  }
  return v;
}

void run(int rounds, const std::string& only) {
  WebKitWebView* bridge = shell::gtk::native_web_view("main");
  FloorPage floor;
  LoopHold hold;
  while (run_script(bridge, "return typeof window.__KELNIR__;") != "\"object\"") g_usleep(10000);
  // The view shows an empty document before the floor's own: a text defined
  // there would be gone once the floor's document is in.
  while (run_script(floor.view(), "return document.title;") != "\"floor\"") g_usleep(10000);

  const std::vector<Case> cases = {{"1 KiB", 1u << 10, 200},          {"10 KiB", 10u << 10, 100},
                                   {"100 KiB", 100u << 10, 20},       {"1 MiB", 1u << 20, 5},
                                   {"10 MiB", 10u << 20, 1},          {"100 in flight", 64, 100, true},
                                   {"1000 in flight", 64, 1000, true}};
  const std::string bridge_send = "window.__KELNIR__.invoke('echo', { text: text })";
  const std::string floor_send =
      text_floor() ? "window.webkit.messageHandlers.floor.postMessage(text).catch(function (e) { return e.message; })"
                   : "window.webkit.messageHandlers.floor.postMessage(text)";
  std::printf(
      "Text echoed through the page bridge (invoke of a command answering its argument)\n%s"
      "%d interleaved rounds per case, order alternating; ms per call (in flight: until all are answered),\n"
      "measured in the page; hold: the longest the main loop went without a turn while the contender ran\n"
      "load average before: %s\n",
      text_floor()
          ? "floor \"bare page, handler answers the text it read\": a bare WebKitGTK page in the same process\n"
            "       posting the same text to a script message handler with reply, which reads it as UTF-8 and\n"
            "       answers it as the rejection text (not the true floor: it converts the text both ways)\n"
          : "floor \"bare page, handler returns the value\": a bare WebKitGTK page in the same process posting the\n"
            "       same text to a script message handler with reply, which returns the value it got as it is\n",
      rounds, load_average().c_str());
  for (const auto& c : cases) {
    if (!only.empty() && c.name != only) continue;
    const auto make = make_text_script(c.units);
    run_script(bridge, make);
    run_script(floor.view(), make);
    auto script = [&](const std::string& send) {
      return c.in_flight ? timed_in_flight(send, c.batch) : timed_calls(send, c.batch);
    };
    // One run each first, so both pages have compiled their paths.
    as_ms(run_script(bridge, script(bridge_send)));
    as_ms(run_script(floor.view(), script(floor_send)));
    std::vector<double> ours, bare, ours_hold, bare_hold;
    for (int round = 0; round < rounds; ++round) {
      auto one = [&](bool contender) {
        hold.arm();
        if (contender) {
          ours.push_back(as_ms(run_script(bridge, script(bridge_send))));
          ours_hold.push_back(hold.longest_ms());
        } else {
          bare.push_back(as_ms(run_script(floor.view(), script(floor_send))));
          bare_hold.push_back(hold.longest_ms());
        }
      };
      one(bench::contender_first(round));
      one(!bench::contender_first(round));
      std::printf("  %-16s round %2d: bridge %.3f ms (hold %.1f)  floor %.3f ms (hold %.1f)  ratio %.3f\n",
                  c.name.c_str(), round, ours.back(), ours_hold.back(), bare.back(), bare_hold.back(),
                  ours.back() / bare.back());
    }
    bench::print_pair(c.name, "ms", "bridge", ours, "floor", bare);
    std::printf("%-28s longest main-loop hold: bridge %.1f ms, floor %.1f ms\n", "",
                *std::max_element(ours_hold.begin(), ours_hold.end()),
                *std::max_element(bare_hold.begin(), bare_hold.end()));
    if (!c.in_flight) {
      const double units = static_cast<double>(c.units);
      std::printf("%-28s bridge %.1f MB/s, floor %.1f MB/s (UTF-16 units per second / 1e6)\n", "",
                  units / (bench::spread_of(ours).median / 1000) / 1e6,
                  units / (bench::spread_of(bare).median / 1000) / 1e6);
    }
    std::fflush(stdout);
  }
  const auto memory = bench::tree_memory(::getpid());
  std::printf("load average after: %s\nwhole tree (both pages): %.1f MiB Pss, %.1f MiB private dirty, %d processes\n",
              load_average().c_str(), memory.pss_mib, memory.private_dirty_mib, memory.processes);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string only = argc > 2 ? argv[2] : "";  // one size only, as "10 MiB"
  shell::AppBuilder builder;
  builder.invoke_handler([](shell::CommandRequest& request) {
    if (request.command != "echo") return false;
    const auto* args = std::get_if<nlohmann::json>(&request.body);
    if (!args || !args->contains("text")) {
      request.resolver.reject("echo needs a text");
      return true;
    }
    request.resolver.resolve((*args)["text"]);
    return true;
  });
  auto context = test_support::make_context("bench.messages." + std::to_string(::getpid()),
                                            {{"/index.html", "<!doctype html><title>bench</title>", {}}},
                                            "default-src 'self'; script-src 'self' 'unsafe-inline'");
  auto code =
      test_support::run_app(builder, std::move(context), [rounds, only](shell::AppHandle&) { run(rounds, only); });
  if (!code) {
    fmt::print(stderr, "{}\n", code.error());
    return 1;
  }
  return 0;
}
