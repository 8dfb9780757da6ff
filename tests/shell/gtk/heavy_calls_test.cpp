// Page calls whose work grows with their input, and message boxes that stay
// open: neither may hold the main thread or the blocking pool, so a trivial
// call sent meanwhile still gets its answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>

#include "common/png_bomb.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "support.hpp"

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
#include "updater/dialogs.hpp"
#endif

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

std::vector<GtkDialog*> open_message_boxes() {
  std::vector<GtkDialog*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found.push_back(GTK_DIALOG(l->data));
  g_list_free(all);
  return found;
}

// Closes every message box with OK while it lives (a box a heavy call may
// open must not wait for a user who never comes).
class BoxCloser {
 public:
  BoxCloser() : source_(g_timeout_add(100, &BoxCloser::tick, nullptr)) {}
  ~BoxCloser() { g_source_remove(source_); }
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;

 private:
  static gboolean tick(gpointer) {
    for (auto* box : open_message_boxes()) gtk_dialog_response(box, GTK_RESPONSE_OK);
    return G_SOURCE_CONTINUE;
  }
  guint source_;
};

// A trivial call's longest wait, in the real window, while each heavy call
// runs: far above what a trivial call needs even on a crowded machine, far
// below what the heavy calls once took on the main thread (close to a minute).
constexpr int kLivenessMs = 15000;

struct HeavyCase {
  std::string name;
  std::string setup;  // script that sets `args` (and may use `bomb`)
  std::string command;
  bool answered;  // true: resolves; false: refused with `refusal` at its start
  std::string refusal;
  int times = 1;  // calls sent at once
};

// A PNG of the largest image a page may hold (2048 x 2048), one colour:
// small to send, as much to encode again as any other of its size.
std::string largest_icon_base64() {
  auto pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2048, 2048);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* png = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return {};
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
  std::string text = encoded;
  g_free(encoded);
  g_free(png);
  return text;
}

TEST(HeavyCalls, ATrivialCallStillAnswersWhileEachRuns) {
  const auto bomb = png_bomb::make(1, 1, 1024);  // 1 GiB of image data for a 1 x 1 image
  gchar* bomb_base64 = g_base64_encode(bomb.data(), bomb.size());
  const std::string bomb_script =
      std::string("var bomb = Uint8Array.from(atob('") + bomb_base64 + "'), function (c) { return c.charCodeAt(0); });";
  g_free(bomb_base64);
  const std::vector<HeavyCase> cases = {
      // 3 MB of parts (about a minute once, when each part copied the text so far).
      {"path:join", "var args = { paths: new Array(750000).fill('ab') };", "path:join", true, ""},
      {"path:resolve", "var args = { paths: ['/'].concat(new Array(750000).fill('ab')) };", "path:resolve", true, ""},
      {"image:from-bytes", bomb_script + "var args = { bytes: Array.from(bomb) };", "image:from-bytes", false,
       "Invalid PNG image: its image data inflates beyond"},
      // The largest text a box takes, shown until the closer answers it ...
      {"dialog:message at the cap", "var args = { title: 'Notes', message: 'word '.repeat(3276) };", "dialog:message",
       true, ""},
      // ... and a larger one, refused before any box is made.
      {"dialog:message over the cap", "var args = { title: 'Notes', message: 'word '.repeat(60000) };",
       "dialog:message", false, "invalid args `message` for command `message`: expected a text of at most 16384 bytes"},
      // A page animating its tray icon: each icon is encoded to a file for the tray host.
      {"tray:set-icon",
       "var k0 = window.__KELNIR__; var png = Uint8Array.from(atob('" + largest_icon_base64() +
           "'), function (c) { return c.charCodeAt(0); });"
           "var args = { rid: (await k0.invoke('tray:create', {})).rid,"
           " icon: await k0.invoke('image:from-bytes', { bytes: Array.from(png) }) };",
       "tray:set-icon", true, "", 100},
  };
  struct Seen {
    std::string outcome;
  };
  std::vector<Seen> seen;
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::DialogPlugin>());
  auto code = test_support::run_app(builder, test_support::plain_context("test.heavy.calls"), [&](shell::AppHandle&) {
    BoxCloser closer;
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    for (const auto& c : cases) {
      // Trivial calls go out one after another while the heavy one runs; the
      // longest wait for one of them must stay within the liveness bound.
      const auto script = c.setup + "var k = window.__KELNIR__;" +
                          "var heavy = Promise.all(Array.from({ length: " + std::to_string(c.times) +
                          " }, function () { return k.invoke('" + c.command +
                          "', args); }))"
                          ".then(function (v) { return { ok: true, v: typeof v }; },"
                          " function (e) { return { ok: false, v: String(e) }; });"
                          "var worst = 0, until = performance.now() + 1500;"
                          "while (performance.now() < until) {"
                          "  var t0 = performance.now();"
                          "  await k.invoke('path:is-absolute', { path: '/' });"
                          "  worst = Math.max(worst, performance.now() - t0);"
                          "  await new Promise(function (r) { setTimeout(r, 20); });"
                          "}"
                          "var answer = await heavy;"
                          "return { prompt: worst < " +
                          std::to_string(kLivenessMs) + ", worst: Math.round(worst), heavy: answer };";
      seen.push_back({eval_js(view, "return await (async function () {" + script + "})();")});
    }
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto outcome = nlohmann::json::parse(seen[i].outcome, nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << c.name << ": " << seen[i].outcome.substr(0, 300);
    EXPECT_TRUE(outcome["prompt"].get<bool>()) << c.name << ": a trivial call waited " << outcome["worst"] << " ms";
    EXPECT_EQ(outcome["heavy"]["ok"], c.answered) << c.name << ": " << outcome["heavy"].dump().substr(0, 300);
    if (!c.answered) {
      EXPECT_TRUE(outcome["heavy"]["v"].get<std::string>().starts_with(c.refusal))
          << c.name << ": " << outcome["heavy"]["v"];
    }
  }
}

// More boxes than the blocking pool has threads stay open, while a task on
// the pool and a trivial page call still run; closing the boxes answers each
// page's call.
TEST(MessageBoxes, OpenBoxesLeaveTheBlockingPoolFree) {
  constexpr int kBoxes = 80;  // the pool has 64 threads
  struct Source {
    std::string name;
    std::function<void(shell::AppHandle&, WebKitWebView*)> open;
  };
  std::vector<Source> sources = {
      {"dialog:message from the page",
       [](shell::AppHandle&, WebKitWebView* view) {
         eval_js(view, "window.boxes = []; for (var i = 0; i < " + std::to_string(kBoxes) +
                           "; ++i) window.boxes.push(window.__KELNIR__.invoke('dialog:message',"
                           " { title: 'Box ' + i, message: 'Saved.' }));");
       }},
#ifdef SHELL_GTK_TEST_WITH_PROGRAM
      {"the updater's error boxes",
       [](shell::AppHandle& app, WebKitWebView*) {
         for (int i = 0; i < kBoxes; ++i)
           kelnir::updater::show_error_dialog(app, "Update check failed", "Could not reach the update server.");
       }},
#endif
  };
  struct Seen {
    std::size_t boxes = 0;
    bool pool_ran = false;
    std::string trivial, answers;
  };
  std::vector<Seen> seen;
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::DialogPlugin>());
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.boxes.pool"), [&](shell::AppHandle& app) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        for (const auto& source : sources) {
          Seen s;
          source.open(app, view);
          wait_until([] { return open_message_boxes().size() == kBoxes; }, 20s);
          s.boxes = open_message_boxes().size();
          auto ran = std::make_shared<std::atomic<bool>>(false);
          app.runtime().spawn_blocking([ran] { *ran = true; });
          s.pool_ran = wait_until([&] { return ran->load(); }, 20s);
          s.trivial = eval_js(view, "return await window.__KELNIR__.invoke('path:join', { paths: ['a', 'b'] });");
          for (auto* box : open_message_boxes()) gtk_dialog_response(box, GTK_RESPONSE_OK);
          wait_until([] { return open_message_boxes().empty(); }, 10s);
          if (source.name.starts_with("dialog:message"))
            s.answers = eval_js(view,
                                "return await Promise.all(window.boxes).then(function (all) {"
                                " return all.every(function (a) { return a === true; }); });");
          seen.push_back(std::move(s));
        }
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(seen[i].boxes, std::size_t{kBoxes}) << sources[i].name;
    EXPECT_TRUE(seen[i].pool_ran) << sources[i].name << ": the blocking pool ran nothing while the boxes were open";
    EXPECT_EQ(seen[i].trivial, "\"a/b\"") << sources[i].name;
    if (sources[i].name.starts_with("dialog:message")) {
      EXPECT_EQ(seen[i].answers, "true") << sources[i].name;
    }
  }
}

}  // namespace
