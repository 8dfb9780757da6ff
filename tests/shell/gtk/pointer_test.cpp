// The frameless window under a real pointer (xdotool through the X server,
// the window manager doing the moves and resizes): its edges resize it, a
// press released before the page's move request arrives leaves it where it
// is, and files dropped onto it reach the page as events without replacing
// the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::pump_for;
using test_support::wait_until;

bool pointer_tools_present() {
  if (std::getenv("SHELL_TEST_WINDOW_MANAGER") == nullptr) return false;
  shell::gtk::GCharPtr xdotool(g_find_program_in_path("xdotool"));
  return xdotool != nullptr;
}

// One xdotool command, then the loop runs so this program sees its events
// before the next step, as between the steps of a hand.
void xdo(const std::vector<std::string>& args, std::chrono::milliseconds settle = 60ms) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  bool done = false;
  g_spawn_async(nullptr, argv.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                nullptr);
  g_child_watch_add(
      pid,
      +[](GPid p, gint, gpointer d) {
        g_spawn_close_pid(p);
        *static_cast<bool*>(d) = true;
      },
      &done);
  wait_until([&] { return done; }, 10s);
  pump_for(settle);
}

// Moves the pointer in steps, as a hand does (a window manager drag follows
// motion, not jumps).
void glide(int from_x, int from_y, int to_x, int to_y) {
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i)
    xdo({"mousemove", std::to_string(from_x + (to_x - from_x) * i / kSteps),
         std::to_string(from_y + (to_y - from_y) * i / kSteps)},
        25ms);
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry_of(GtkWindow* w) {
  Geometry g;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &g.x, &g.y);
  gtk_window_get_size(w, &g.width, &g.height);
  return g;
}

// Puts `main` back at 1280x800 in the middle of the screen.
void restore(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  gtk_window_resize(w, 1280, 800);
  gtk_window_move(w, 320, 140);
  wait_until(
      [&] {
        auto g = geometry_of(w);
        return g.width == 1280 && g.height == 800 && g.x == 320 && g.y == 140;
      },
      5s);
  pump_for(150ms);
}

// A page that counts the presses it gets, and asks for a window move on a
// press in its title bar (the top 40 pixels), as the program's pages do.
const char* kPointerPage = R"(<!doctype html><html><body style="margin:0;height:100vh">
<div id="bar" style="position:fixed;top:0;left:0;right:0;height:40px;background:#335"></div>
<script>
window.presses = [];
document.addEventListener('mousedown', function (e) {
  window.presses.push([e.clientX, e.clientY]);
  if (e.clientY < 40 && e.clientX > 20) window.__KELNIR__.invoke('drag_window').catch(function () {});
});
window.drops = [];
['enter', 'over', 'drop', 'leave'].forEach(function (kind) {
  window.__KELNIR__.listen('drag-drop://' + kind, function (e) { window.drops.push([kind, e.payload]); });
});
</script></body></html>)";

shell::AppContext pointer_context(const std::string& id, bool accept_drops = true) {
  auto context =
      test_support::make_context(id, {{"/index.html", kPointerPage, {}}},
                                 "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'");
  context.main_window.drag_drop_enabled = accept_drops;
  return context;
}

void handle_drag_window(shell::AppBuilder& builder) {
  builder.invoke_handler([](shell::CommandRequest& r) {
    if (r.command != "drag_window") return false;
    auto moved = r.window.start_dragging();
    if (moved)
      r.resolver.resolve(nullptr);
    else
      r.resolver.reject(moved.error());
    return true;
  });
}

// The main window shown and its page ready; false when it never got there.
bool page_ready(GtkWindow*& w, WebKitWebView*& view) {
  w = shell::gtk::native_gtk_window("main");
  view = shell::gtk::native_web_view("main");
  if (!w || !view) return false;
  if (!wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); })) return false;
  return test_support::wait_for_js(view, "return Array.isArray(window.drops);", "true");
}

int press_count(WebKitWebView* view) { return std::stoi(eval_js(view, "return window.presses.length;")); }

TEST(GtkPointer, EdgesAndCornersResizeTheFramelessWindowDownToItsMinimum) {
  if (!pointer_tools_present()) GTEST_SKIP() << "needs xdotool and a window manager";
  struct Case {
    const char* name;
    int at_x, at_y;  // in the window; negative: from the right or bottom edge
    int dx, dy;
    const char* cursor;
    Geometry expected;  // relative to the window's start (x, y) and absolute size
  };
  const std::vector<Case> cases{
      {"right edge", -2, 400, 100, 30, "e-resize", {0, 0, 1380, 800}},
      {"bottom right corner", -2, -2, 60, 40, "se-resize", {0, 0, 1340, 840}},
      {"left edge", 1, 400, -50, 0, "w-resize", {-50, 0, 1330, 800}},
      {"top edge below the minimum", 640, 1, 0, 300, "n-resize", {0, 200, 1280, 600}},
      {"right edge below the minimum", -2, 400, -600, 0, "e-resize", {0, 0, 900, 800}},
      {"top left corner along its top edge", 10, 1, -20, -20, "nw-resize", {-20, -20, 1300, 820}},
  };
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, pointer_context("test.pointer.edges"), [&](shell::AppHandle&) {
    GtkWindow* w = nullptr;
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(page_ready(w, view));
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(view));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      restore(w);
      const auto start = geometry_of(w);
      const int x = start.x + (c.at_x < 0 ? start.width + c.at_x : c.at_x);
      const int y = start.y + (c.at_y < 0 ? start.height + c.at_y : c.at_y);
      const int before = press_count(view);
      xdo({"mousemove", std::to_string(x - 3 * (c.at_x < 0 ? -1 : 1)), std::to_string(y)});
      xdo({"mousemove", std::to_string(x), std::to_string(y)});
      GdkCursor* wanted = gdk_cursor_new_from_name(gdk_display_get_default(), c.cursor);
      EXPECT_TRUE(wait_until([&] { return wanted && gdk_window_get_cursor(view_window) == wanted; }, 3s))
          << "the pointer shows the edge's resize shape";
      g_clear_object(&wanted);
      xdo({"mousedown", "1"}, 150ms);
      glide(x, y, x + c.dx, y + c.dy);
      xdo({"mouseup", "1"}, 200ms);
      wait_until(
          [&] {
            auto g = geometry_of(w);
            return g.width == c.expected.width && g.height == c.expected.height;
          },
          3s);
      const auto end = geometry_of(w);
      EXPECT_EQ(end.width, c.expected.width);
      EXPECT_EQ(end.height, c.expected.height);
      EXPECT_NEAR(end.x - start.x, c.expected.x, 2);
      EXPECT_NEAR(end.y - start.y, c.expected.y, 2);
      EXPECT_EQ(press_count(view), before) << "a press on the border is not the page's";
    }

    // A press just inside the border is the page's, and nothing resizes.
    restore(w);
    auto start = geometry_of(w);
    int before = press_count(view);
    xdo({"mousemove", std::to_string(start.x + start.width - 8), std::to_string(start.y + 400)});
    EXPECT_NE(gdk_window_get_cursor(view_window), gdk_cursor_new_from_name(gdk_display_get_default(), "e-resize"));
    xdo({"click", "1"}, 200ms);
    EXPECT_EQ(press_count(view), before + 1);
    EXPECT_EQ(geometry_of(w).width, 1280);

    // Maximised, the border is the page's too.
    gtk_window_maximize(w);
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(gtk_window_is_maximized(w)); }, 5s));
    pump_for(300ms);
    auto maximised = geometry_of(w);
    before = press_count(view);
    xdo({"mousemove", std::to_string(maximised.x + maximised.width - 2), std::to_string(maximised.y + 400)});
    xdo({"mousedown", "1"}, 150ms);
    glide(maximised.x + maximised.width - 2, maximised.y + 400, maximised.x + maximised.width - 300, maximised.y + 400);
    xdo({"mouseup", "1"}, 200ms);
    EXPECT_EQ(press_count(view), before + 1);
    EXPECT_EQ(geometry_of(w).width, maximised.width);
    restore(w);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

TEST(GtkPointer, APressReleasedBeforeTheMoveBeginsLeavesTheWindowWhereItIs) {
  if (!pointer_tools_present()) GTEST_SKIP() << "needs xdotool and a window manager";
  shell::AppBuilder builder;
  handle_drag_window(builder);
  auto code = test_support::run_app(builder, pointer_context("test.pointer.press"), [&](shell::AppHandle&) {
    GtkWindow* w = nullptr;
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(page_ready(w, view));
    restore(w);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto start = geometry_of(w);
      const int x = start.x + 400, y = start.y + 20;
      const int before = press_count(view);
      xdo({"mousemove", std::to_string(x), std::to_string(y)});
      // Press and release at once: the page's request arrives after the release.
      xdo({"mousedown", "1", "mouseup", "1"}, 400ms);
      EXPECT_EQ(press_count(view), before + 1) << eval_js(view, "return window.presses;");
      glide(x, y, x + 200, y + 150);
      pump_for(200ms);
      const auto end = geometry_of(w);
      EXPECT_EQ(end.x, start.x);
      EXPECT_EQ(end.y, start.y);
      // The page still has the pointer: a later click reaches it.
      xdo({"click", "1"}, 200ms);
      EXPECT_EQ(press_count(view), before + 2);
    }
    // A press held while the pointer moves still moves the window.
    const auto start = geometry_of(w);
    const int x = start.x + 400, y = start.y + 20;
    xdo({"mousemove", std::to_string(x), std::to_string(y)});
    xdo({"mousedown", "1"}, 400ms);
    glide(x, y, x + 120, y + 70);
    xdo({"mouseup", "1"}, 300ms);
    const auto end = geometry_of(w);
    EXPECT_NEAR(end.x - start.x, 120, 4);
    EXPECT_NEAR(end.y - start.y, 70, 4);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

// A small window of this test offering a file the way a file manager does.
struct FileSource {
  GtkWidget* window = nullptr;
  std::string uri;
  explicit FileSource(const std::string& path) {
    uri = "file://" + path;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry entry{const_cast<char*>("text/uri-list"), GTK_TARGET_OTHER_APP, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&FileSource::give), this);
    gtk_widget_show_all(window);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
  }
  ~FileSource() { gtk_widget_destroy(window); }
  static void give(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const std::string& u = static_cast<FileSource*>(self)->uri;
    gchar* uris[] = {const_cast<gchar*>(u.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
};

TEST(GtkPointer, AFileDroppedOntoTheWindowReachesThePageAsEventsAndKeepsThePage) {
  if (!pointer_tools_present()) GTEST_SKIP() << "needs xdotool and a window manager";
  const auto file = std::filesystem::path(test_support::temp_folder("drop")) / "dropped report.txt";
  std::ofstream(file) << "a file from another program";
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "drops accepted" : "drops not accepted");
    shell::AppBuilder builder;
    std::string url_before, url_after, drops;
    auto code = test_support::run_app(
        builder, pointer_context(accept ? "test.pointer.drop" : "test.pointer.nodrop", accept), [&](shell::AppHandle&) {
          GtkWindow* w = nullptr;
          WebKitWebView* view = nullptr;
          ASSERT_TRUE(page_ready(w, view));
          restore(w);
          FileSource source(file.string());
          ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(source.window); }));
          pump_for(300ms);
          int sx = 0, sy = 0;
          gdk_window_get_origin(gtk_widget_get_window(source.window), &sx, &sy);
          const auto target = geometry_of(w);
          url_before = webkit_web_view_get_uri(view);
          xdo({"mousemove", std::to_string(sx + 100), std::to_string(sy + 50)});
          xdo({"mousedown", "1"}, 150ms);
          glide(sx + 100, sy + 50, target.x + 600, target.y + 400);
          glide(target.x + 600, target.y + 400, target.x + 640, target.y + 420);
          xdo({"mouseup", "1"}, 500ms);
          pump_for(1500ms);  // time for a page to be replaced
          url_after = webkit_web_view_get_uri(view);
          drops = eval_js(view,
                          "return window.drops.filter(function (d) { return d[0] !== 'over'; }).map("
                          "function (d) { return [d[0], d[1] && d[1].paths, !!(d[1] && d[1].position)]; });");
        });
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(url_after, url_before) << "the drop replaced the page";
    const std::string paths = "[\"" + file.string() + "\"]";
    if (accept) {
      // No leave: GTK leaves before it drops, and a drop is no leave.
      EXPECT_EQ(drops, "[[\"enter\"," + paths + ",true],[\"drop\"," + paths + ",true]]");
    } else {
      EXPECT_EQ(drops, "[]");
    }
  }
}

// A right click on a link: the web view's menu keeps what works in this
// one-window shell and offers no "Open ... in New Window", which did nothing.
TEST(GtkPointer, ContextMenuOffersNoEntryThatLeadsNowhere) {
  if (!pointer_tools_present()) GTEST_SKIP() << "needs xdotool and a window manager";
  const char* page = R"(<!doctype html><html><body style="margin:0">
<a id="link" href="https://example.invalid/next" style="position:fixed;left:80px;top:80px;font-size:48px">a link</a>
</body></html>)";
  auto context = test_support::make_context("test.pointer.menu", {{"/index.html", page, {}}},
                                            "default-src 'self'; style-src 'unsafe-inline'");
  shell::AppBuilder builder;
  std::vector<WebKitContextMenuAction> actions;
  bool shown = false;
  auto code = test_support::run_app(builder, std::move(context), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(w && view);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    ASSERT_TRUE(test_support::wait_for_js(view, "return !!document.getElementById('link');", "true"));
    pump_for(300ms);
    // After the shell's own handler: records the menu it leaves, shows none.
    struct Seen {
      std::vector<WebKitContextMenuAction>* actions;
      bool* shown;
    } seen{&actions, &shown};
    g_signal_connect(
        view, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
              auto* s = static_cast<Seen*>(data);
              for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
                s->actions->push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
              *s->shown = true;
              return TRUE;
            }),
        &seen);
    const auto at = geometry_of(w);
    xdo({"mousemove", std::to_string(at.x + 120), std::to_string(at.y + 105)});
    xdo({"click", "3"}, 200ms);
    wait_until([&] { return shown; }, 5s);
    g_signal_handlers_disconnect_by_data(view, &seen);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_TRUE(shown) << "no context menu for the link";
  auto has = [&](WebKitContextMenuAction a) { return std::find(actions.begin(), actions.end(), a) != actions.end(); };
  EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD)) << "the link's own menu";
  EXPECT_FALSE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
  EXPECT_FALSE(actions.empty() || actions.front() == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) << "no leading separator";
}

}  // namespace
