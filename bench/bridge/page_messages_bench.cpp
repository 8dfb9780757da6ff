// Large page messages in the real window: a text echoed through the page
// bridge (window.__KELNIR__.invoke of a command that answers its argument)
// against the floor, a bare WebKitGTK page in the same process that sends the
// same text to a script message handler with reply, whose native side reads
// the text (jsc_value_to_string) and returns it as a new string value,
// nothing else. Both run on the same main loop, in the same rounds, order
// alternating; each call is timed inside its page from the send to the
// answer. Sizes 1 KiB, 100 KiB, 1 MiB, 10 MiB (a batch of calls per round for
// the small ones). Prints medians (p25–p75) of both, the median of the
// per-round ratios and the bridge's throughput.
//
// Run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/test/bench/bridge/kelnir_page_messages_bench [rounds=10] [size]
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using shell::gtk::GCharPtr;
using shell::gtk::GObjectPtr;

// Runs `body` (an async function body) in `view` and answers its JSON result.
// Unlike the tests' helper it blocks in the main loop between events, so a
// message is handled the moment it arrives, as in the program's own loop.
std::string run_script(WebKitWebView* view, const std::string& body, std::chrono::seconds timeout = 600s) {
  struct Call {
    bool done = false;
    std::string result;
  } call;
  const std::string script = "return await (async function () {" + body + "})();";
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (!v) {
          c->result = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          GCharPtr json(jsc_value_to_json(v, 0));
          c->result = json ? json.get() : "undefined";
          g_object_unref(v);
        }
        c->done = true;
      },
      &call);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  guint tick = g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!call.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return call.done ? call.result : "error: timed out";
}

// The floor's page: a bare web view whose handler "floor" hands every text
// straight back.
class FloorPage {
 public:
  FloorPage() {
    ucm_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    g_signal_connect(ucm_.get(), "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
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
    GCharPtr text(jsc_value_to_string(value));
    auto back = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(value), text.get()));
    webkit_script_message_reply_return_value(reply, back.get());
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

struct Size {
  std::string name;
  std::size_t units;
  int batch;  // calls per round
};

// Average milliseconds per call of `batch` calls of `send` (an expression
// of `text` that answers a promise of the echo); "bad" when an echo differed.
std::string timed_calls(const std::string& send, int batch) {
  return fmt::format(
      "var last = null; var t0 = performance.now();"
      "for (var i = 0; i < {1}; i++) last = await {0};"
      "var ms = (performance.now() - t0) / {1};"
      "return last === text ? ms : 'bad echo of ' + (typeof last === 'string' ? last.length : typeof last);",
      send, batch);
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
  while (run_script(bridge, "return typeof window.__KELNIR__;") != "\"object\"") g_usleep(10000);
  // The view shows an empty document before the floor's own: a text defined
  // there would be gone once the floor's document is in.
  while (run_script(floor.view(), "return document.title;") != "\"floor\"") g_usleep(10000);

  const std::vector<Size> sizes = {
      {"1 KiB", 1u << 10, 200}, {"100 KiB", 100u << 10, 20}, {"1 MiB", 1u << 20, 5}, {"10 MiB", 10u << 20, 1}};
  const std::string bridge_send = "window.__KELNIR__.invoke('echo', { text: text })";
  const std::string floor_send = "window.webkit.messageHandlers.floor.postMessage(text)";
  std::printf(
      "Text echoed through the page bridge (invoke of a command answering its argument)\n"
      "floor: a bare WebKitGTK page sending the same text to a script message handler with reply, whose\n"
      "       handler reads it (jsc_value_to_string) and returns it (jsc_value_new_string), nothing else\n"
      "%d interleaved rounds per size, order alternating; times per call in ms, measured in the page\n",
      rounds);
  for (const auto& size : sizes) {
    if (!only.empty() && size.name != only) continue;
    const auto make = make_text_script(size.units);
    run_script(bridge, make);
    run_script(floor.view(), make);
    // One call each first, so both pages have compiled their paths.
    as_ms(run_script(bridge, timed_calls(bridge_send, 1)));
    as_ms(run_script(floor.view(), timed_calls(floor_send, 1)));
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
      auto one = [&](bool contender) {
        if (contender) {
          ours.push_back(as_ms(run_script(bridge, timed_calls(bridge_send, size.batch))));
        } else {
          bare.push_back(as_ms(run_script(floor.view(), timed_calls(floor_send, size.batch))));
        }
      };
      one(bench::contender_first(round));
      one(!bench::contender_first(round));
    }
    bench::print_pair(size.name, "ms", "bridge", ours, "floor", bare);
    const double bytes = static_cast<double>(size.units);
    std::printf("%-28s bridge %.1f MB/s, floor %.1f MB/s (UTF-16 units per second / 1e6)\n", "",
                bytes / (bench::spread_of(ours).median / 1000) / 1e6,
                bytes / (bench::spread_of(bare).median / 1000) / 1e6);
    std::fflush(stdout);
  }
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
  auto context = test_support::make_context(
      "bench.messages." + std::to_string(::getpid()), {{"/index.html", "<!doctype html><title>bench</title>", {}}},
      "default-src 'self'; script-src 'self' 'unsafe-inline'");
  auto code = test_support::run_app(builder, std::move(context), [rounds, only](shell::AppHandle&) { run(rounds, only); });
  if (!code) {
    fmt::print(stderr, "{}\n", code.error());
    return 1;
  }
  return 0;
}
