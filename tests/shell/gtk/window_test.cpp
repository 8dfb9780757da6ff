// Window geometry, modes, close requests and the web view's data folders.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

// Unlike test_support::plain_context, this gives the index page a visible title and paragraph and
// a CSP of 'self' only; each test passes its own identifier, which the state tests below also use
// to name their folder under XDG_CONFIG_HOME.
shell::AppContext plain_context(const std::string& id) {
  return test_support::make_context(id, {{"/index.html", "<!doctype html><title>w</title><p>w</p>", {}}},
                                    "default-src 'self'");
}

// Set by the test entry when it started a window manager on its display.
bool window_manager_present() { return std::getenv("SHELL_TEST_WINDOW_MANAGER") != nullptr; }

// The 1280x800 size, centring, 900x600 minimum and lack of decorations all come from
// make_context's definition of the window `main`.
TEST(GtkWindow, OpensCentredAt1280x800AndKeepsItsMinimumSize) {
  shell::AppBuilder builder;
  int width = 0, height = 0, x = 0, y = 0, shrunk_w = 0, shrunk_h = 0, screen_w = 0, screen_h = 0;
  bool decorated = true;
  auto code = test_support::run_app(builder, plain_context("test.window.geometry"), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    ASSERT_NE(w, nullptr);
    // Size and position are read only after the window is mapped and a short pump, so the window
    // manager's placement has had time to apply.
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    test_support::pump_for(300ms);
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    decorated = gtk_window_get_decorated(w);
    GdkRectangle area;
    gdk_monitor_get_geometry(
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(GTK_WIDGET(w))), &area);
    screen_w = area.width;
    screen_h = area.height;
    // Asking for 400x300, below the minimum, must leave the window clamped at 900x600.
    gtk_window_resize(w, 400, 300);
    // The resize settles asynchronously (window manager round trip).
    wait_until(
        [&] {
          gtk_window_get_size(w, &shrunk_w, &shrunk_h);
          // Any change from the opening size ends the wait; the final size is read again after a
          // further pump.
          return shrunk_w != width || shrunk_h != height;
        },
        5s);
    test_support::pump_for(100ms);
    gtk_window_get_size(w, &shrunk_w, &shrunk_h);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  // Centring is checked against the monitor holding the window, with two pixels of slack: on a
  // 1920x1080 monitor x is (1920-1280)/2 = 320 and y is (1080-800)/2 = 140.
  EXPECT_NEAR(x, (screen_w - 1280) / 2, 2);
  EXPECT_NEAR(y, (screen_h - 800) / 2, 2);
  EXPECT_FALSE(decorated);
  EXPECT_EQ(shrunk_w, 900);
  EXPECT_EQ(shrunk_h, 600);
}

TEST(GtkWindow, ToggleMaximiseTwiceReturnsToTheFirstState) {
  shell::AppBuilder builder;
  bool wm = false;
  std::vector<bool> states;
  int width = 0, height = 0;
  auto code = test_support::run_app(builder, plain_context("test.window.maximise"), [&](shell::AppHandle& app) {
    wm = window_manager_present();
    // Without a window manager the body does nothing; the skip comes after run_app so the
    // application still starts and exits cleanly.
    if (!wm) return;
    auto main = app.get_window("main");
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    // What the page's toggle does: ask, then flip.
    auto toggle = [&] {
      auto maximised = main->is_maximized();
      ASSERT_TRUE(maximised.has_value());
      states.push_back(*maximised);
      // Reads the state first and asks for the opposite, so two calls should return to the
      // starting state.
      auto done = *maximised ? main->unmaximize() : main->maximize();
      ASSERT_TRUE(done.has_value());
      // value_or(*maximised) treats a failed read as no change, so the wait keeps going until the
      // state really flips or five seconds pass.
      wait_until([&] { return main->is_maximized().value_or(*maximised) != *maximised; }, 5s);
    };
    toggle();
    toggle();
    // A failed read gives true, which cannot match the expected final false.
    states.push_back(main->is_maximized().value_or(true));
    test_support::pump_for(200ms);
    gtk_window_get_size(w, &width, &height);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  if (!wm) GTEST_SKIP() << "no window manager on this display: maximising has no effect";
  EXPECT_EQ(states, (std::vector<bool>{false, true, false}));
  // After maximising and restoring, the window must be back at the definition's 1280x800.
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
}

TEST(GtkWindow, WindowManagerCloseGoesThroughTheCloseRequestPath) {
  shell::AppBuilder builder;
  int close_requests = 0;
  bool still_open = false;
  builder.on_window_event([&](const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::close_requested && window.label() == "main") {
      ++close_requests;
      // Preventing the close keeps the window; the test then checks that the native window can
      // still be found under `main`.
      event.prevent_close();
    }
  });
  auto code = test_support::run_app(builder, plain_context("test.window.close"), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    // gtk_window_close sends the same delete request as a window manager's close button, so it
    // must reach the on_window_event handler.
    gtk_window_close(w);  // as the window manager's close button does
    wait_until([&] { return close_requests > 0; }, 5s);
    test_support::pump_for(100ms);
    still_open = shell::gtk::native_gtk_window("main") != nullptr;
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  // Exactly one event: a single close from the window manager must not be reported twice.
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(still_open);
}

TEST(GtkWindow, WebViewKeepsServiceWorkersAndCacheStorageInTheProfileFolder) {
  shell::AppBuilder builder;
  std::string service_worker, cache_storage, expected;
  auto code = test_support::run_app(builder, plain_context("test.window.profile"), [&](shell::AppHandle& app) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    auto* manager = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    // These WebKitGTK directory getters are deprecated, so their warnings are silenced around the
    // two calls only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    service_worker = webkit_website_data_manager_get_service_worker_registrations_directory(manager);
    cache_storage = webkit_website_data_manager_get_dom_cache_directory(manager);
    G_GNUC_END_IGNORE_DEPRECATIONS
    expected = (*app.path().app_local_data_dir() / "EBWebView" / "Default").string();
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(service_worker, expected + "/Service Worker");
  EXPECT_EQ(cache_storage, expected + "/CacheStorage");
}

TEST(GtkWindow, WindowStateIsRestoredAtCreationAndSavedAtExit) {
  const std::string id = "test.window.state";
  // The record is written before run_app so that WindowStatePlugin finds it when the window is
  // created.
  const auto data_dir = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / id;
  const auto file = data_dir / ".window-state.json";
  // The record places `main` at 100,50 with a size of 1000x700, which are the values checked after
  // the window opens.
  ASSERT_TRUE(shell::write_window_state(file, {{"main", {100, 50, 1000, 700, false, true, false, false}}}));
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::WindowStatePlugin>());
  int width = 0, height = 0, x = 0, y = 0;
  auto code = test_support::run_app(builder, plain_context(id), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    // The wait ends only once the window is mapped at the restored size, and not merely mapped.
    wait_until(
        [&] {
          gtk_window_get_size(w, &width, &height);
          return gtk_widget_get_mapped(GTK_WIDGET(w)) && width == 1000 && height == 700;
        },
        5s);
    test_support::pump_for(100ms);
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    // Resizing to 1100x750 before exit means the file read afterwards must hold the new size,
    // saved at exit, rather than the old one.
    gtk_window_resize(w, 1100, 750);
    wait_until(
        [&] {
          int cw = 0, ch = 0;
          gtk_window_get_size(w, &cw, &ch);
          return cw == 1100 && ch == 750;
        },
        5s);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
  EXPECT_NEAR(x, 100, 2);
  EXPECT_NEAR(y, 50, 2);
  // The state file is read only after run_app has returned, because saving happens at exit.
  auto saved = shell::read_window_state(file);
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"].width, 1100);
  EXPECT_EQ(saved["main"].height, 750);
  EXPECT_FALSE(saved["main"].decorations);
}

// A window saved maximised opens maximised, and un-maximising it gives the
// normal size saved with it, not the definition's.
TEST(GtkWindow, WindowSavedMaximisedGetsItsSavedSizeBackWhenUnmaximised) {
  if (!window_manager_present()) GTEST_SKIP() << "no window manager on this display: maximising has no effect";
  const std::string id = "test.window.state.maximised";
  const auto file = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / id / ".window-state.json";
  // This record differs from the previous test's only in its fifth field, which marks the window
  // as saved maximised.
  ASSERT_TRUE(shell::write_window_state(file, {{"main", {100, 50, 1000, 700, true, true, false, false}}}));
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::WindowStatePlugin>());
  bool opened_maximised = false;
  int width = 0, height = 0;
  auto code = test_support::run_app(builder, plain_context(id), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    opened_maximised =
        wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_is_maximized(w); }, 5s);
    test_support::pump_for(300ms);
    gtk_window_unmaximize(w);
    wait_until(
        [&] {
          gtk_window_get_size(w, &width, &height);
          // After un-maximising, the size must come from the saved 1000x700 and not from the
          // definition's 1280x800.
          return !gtk_window_is_maximized(w) && width == 1000 && height == 700;
        },
        5s);
    test_support::pump_for(100ms);
    gtk_window_get_size(w, &width, &height);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_TRUE(opened_maximised);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
}

// Until its first page draws, the window shows the definition's first-frame
// colour, not the window system's grey or the web view's white. The first
// page here never answers, so nothing but that colour can draw.
TEST(GtkWindow, ShowsItsFirstFrameColourBeforeAnyPageDraws) {
  // This socket listens but never accepts, so a load from it never gets a response and the page
  // never draws.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(silent, 4), 0);
  auto context = plain_context("test.window.first.frame");
  // The window's first page points at that silent port.
  context.main_window.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/never";
  context.first_frame_color = shell::Rgba{0x0f, 0x17, 0x2a, 0xff};
  shell::AppBuilder builder;
  std::vector<int> pixel;
  auto code = test_support::run_app(builder, std::move(context), [&](shell::AppHandle&) {
    GtkWindow* w = shell::gtk::native_gtk_window("main");
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); });
    // The X server's black stands where nothing has drawn yet; on a loaded
    // machine the first frame may come later than a fixed pause.
    auto read_pixel = [&] {
      // Reads one pixel at 640,400, the centre of the 1280x800 window.
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(w)), 640, 400, 1, 1);
      if (!shot) return false;
      const guchar* p = gdk_pixbuf_get_pixels(shot);
      pixel = {p[0], p[1], p[2]};
      g_object_unref(shot);
      // Pure black means nothing has drawn yet, so the wait continues for up to wait_until's
      // default of 20 seconds.
      return pixel != std::vector<int>{0, 0, 0};
    };
    test_support::pump_for(500ms);
    wait_until(read_pixel);
  });
  ::close(silent);
  ASSERT_TRUE(code.has_value()) << code.error();
  // The pixel must equal the first-frame colour 0x0f,0x17,0x2a exactly in each channel.
  EXPECT_EQ(pixel, (std::vector<int>{0x0f, 0x17, 0x2a}));
}

}  // namespace
