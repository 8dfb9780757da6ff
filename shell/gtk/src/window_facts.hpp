#pragma once
// What the window facility reads from GTK: a window's geometry and state,
// the monitors, the pointer and the theme, in physical pixels.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

WindowFacts read_window_facts(GtkWindow* window, WebKitWebView* view);
DisplayFacts read_display();
Result<PhysicalPosition> read_cursor_position();
std::string read_theme();
// Shows or closes the web view's inspector; refused unless the window was
// made with developer tools.
Status toggle_inspector(WebKitWebView* view);

}  // namespace shell::gtk::detail
