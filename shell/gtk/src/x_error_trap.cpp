/*
 * Wraps X requests in a GDK error trap: construction pushes one only on an X11 default display,
 * finish() pops it and reports any X error, and otherwise the destructor pops it, ignoring errors.
 */
#include "shell/gtk/x_error_trap.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
// Xlib names its int result Status, the same as ours.
#undef Status

namespace shell::gtk {

XErrorTrap::XErrorTrap() {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    display_ = display;
    gdk_x11_display_error_trap_push(display_);
  }
}

XErrorTrap::~XErrorTrap() {
  if (display_ != nullptr) gdk_x11_display_error_trap_pop_ignored(display_);
}

Status XErrorTrap::finish() {
  if (display_ == nullptr) return {};
  const int code = gdk_x11_display_error_trap_pop(display_);
  // Cleared so that the destructor does not pop the same trap a second time.
  display_ = nullptr;
  if (code != 0) return fail(fmt::format("The window system refused the request (X error {})", code));
  return {};
}

}  // namespace shell::gtk
