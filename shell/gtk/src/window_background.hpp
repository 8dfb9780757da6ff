#pragma once
// The colour a window shows before its web view has drawn anything: the
// window's own background and the web view's, so neither the window system's
// grey nor the web view's white flashes up while the first page loads.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace shell::gtk::detail {

void paint_first_frames(GtkWindow* window, WebKitWebView* view, Rgba color);

}  // namespace shell::gtk::detail
