#pragma once
// A title strip of the shell's own above the web view of a frameless window:
// the window's title, a press-and-drag move, minimise and close. Shown for
// pages that bring no title bar of their own (the program's error pages).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace shell::gtk::detail {

// Shows or hides the strip, made on first use. `close` runs for its close
// button, on the main thread: the window's close-request path.
void show_title_strip(GtkWindow* window, WebKitWebView* view, bool shown, std::function<void()> close);

}  // namespace shell::gtk::detail
