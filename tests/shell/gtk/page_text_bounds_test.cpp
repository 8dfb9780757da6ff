// Texts a page hands to the window system. A 16 MiB window title once made
// X refuse the property and GDK end the whole program; every such text is
// refused with a clear text before it reaches X, GTK or WebKit, and the
// program lives on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/gtk/x_error_trap.hpp"
#include "support.hpp"

// Last: Xlib defines names (Status) the headers above use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using test_support::eval_js;

struct TooLong {
  std::string name;
  std::string call;  // an expression giving the call's promise; `big` is 20 MiB of text, `tray` a page tray's rid
  std::string refusal;
};

TEST(PageTextBounds, TextsOverTheirBoundsAreRefusedAndTheProgramLives) {
  const std::vector<TooLong> cases = {
      {"window title of 16 MiB", "k.invoke('window:set-title', { title: big.slice(0, 16 << 20) })",
       "invalid args `title` for command `set-title`: expected a text of at most 1024 bytes"},
      {"tray tooltip at creation", "k.invoke('tray:create', { tooltip: big })",
       "invalid args `tooltip` for command `create`: expected a text of at most 4096 bytes"},
      {"tray title at creation", "k.invoke('tray:create', { title: big })",
       "invalid args `title` for command `create`: expected a text of at most 1024 bytes"},
      {"tray tooltip", "k.invoke('tray:set-tooltip', { rid: tray, tooltip: big })",
       "invalid args `tooltip` for command `set-tooltip`: expected a text of at most 4096 bytes"},
      {"tray title", "k.invoke('tray:set-title', { rid: tray, title: big })",
       "invalid args `title` for command `set-title`: expected a text of at most 1024 bytes"},
      {"menu item text", "k.invoke('menu:create', { kind: 'MenuItem', text: big })",
       "invalid args `text` for command `create`: expected a text of at most 1024 bytes"},
      {"menu item new text",
       "k.invoke('menu:create', { kind: 'MenuItem', text: 'Open' }).then(function (item) {"
       " return k.invoke('menu:set-text', { rid: item.rid, text: big }); })",
       "invalid args `text` for command `set-text`: expected a text of at most 1024 bytes"},
      {"open dialog title", "k.invoke('dialog:open', { title: big })",
       "invalid args `title` for command `open`: expected a text of at most 1024 bytes"},
      {"save dialog title", "k.invoke('dialog:save', { title: big })",
       "invalid args `title` for command `save`: expected a text of at most 1024 bytes"},
      {"save dialog path", "k.invoke('dialog:save', { defaultPath: '/' + big })",
       "invalid args `defaultPath` for command `save`: expected a text of at most 4096 bytes"},
      // Once froze the window for minutes, one pattern and one row per filter.
      {"ten thousand filters",
       "k.invoke('dialog:open', { filters: Array.from({ length: 10000 }, function (_, i) {"
       " return { name: 'F' + i, extensions: ['e' + i] }; }) })",
       "invalid args `filters` for command `open`: expected at most 64 filters"},
      {"a filter with a long extension", "k.invoke('dialog:open', { filters: [{ name: 'A', extensions: [big] }] })",
       "invalid args `filters` for command `open`: expected at most 64 filters"},
  };
  std::vector<std::string> seen;
  std::string title_at_bound, alive;
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::DialogPlugin>());
  auto code = test_support::run_app(builder, test_support::plain_context("test.text.bounds"), [&](shell::AppHandle&) {
    WebKitWebView* view = shell::gtk::native_web_view("main");
    ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
    eval_js(view,
            "window.k = window.__KELNIR__; window.big = 'x'.repeat(20 << 20);"
            "window.tray = (await k.invoke('tray:create', {})).rid; return 0;");
    for (const auto& c : cases) {
      seen.push_back(eval_js(view, "try { await " + c.call + "; return 'answered'; } catch (e) { return String(e); }",
                             std::chrono::seconds(60)));
    }
    // A title at the bound is taken whole.
    eval_js(view, "await k.invoke('window:set-title', { title: 'T'.repeat(1024) }); return 0;");
    if (GtkWindow* window = shell::gtk::native_gtk_window("main")) title_at_bound = gtk_window_get_title(window);
    alive = eval_js(view, "return await k.invoke('path:join', { paths: ['a', 'b'] });");
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto answer = nlohmann::json::parse(seen[i], nullptr, false);
    ASSERT_TRUE(answer.is_string()) << cases[i].name << ": " << seen[i].substr(0, 300);
    EXPECT_TRUE(answer.get<std::string>().starts_with(cases[i].refusal)) << cases[i].name << ": " << answer;
  }
  EXPECT_EQ(title_at_bound, std::string(1024, 'T'));
  EXPECT_EQ(alive, "\"a/b\"");
}

}  // namespace

namespace {

// A request X refuses (a property beyond the server's request size, as a
// 16 MiB title was) once ended the program through GDK's default handler;
// made under the program's trap, it fails alone.
TEST(XErrorTrap, ARefusedRequestFailsAloneAndTheProgramLives) {
  std::string failure;
  bool second_ok = false;
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, test_support::plain_context("test.x.errors"), [&](shell::AppHandle&) {
    GtkWindow* window = shell::gtk::native_gtk_window("main");
    ASSERT_NE(window, nullptr);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    ASSERT_NE(native, nullptr);
    {
      shell::gtk::XErrorTrap trap;
      // A window that does not exist: the server answers BadWindow.
      XChangeProperty(GDK_WINDOW_XDISPLAY(native), 0x7ffffff,
                      XInternAtom(GDK_WINDOW_XDISPLAY(native), "WM_NAME", False), XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("x"), 1);
      auto done = trap.finish();
      if (!done) failure = done.error();
    }
    {
      shell::gtk::XErrorTrap trap;
      gtk_window_set_title(window, "Still here");
      second_ok = trap.finish().has_value();
    }
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(failure, "The window system refused the request (X error 3)");
  EXPECT_TRUE(second_ok);
}

}  // namespace
