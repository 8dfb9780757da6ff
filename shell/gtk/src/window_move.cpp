#include "window_move.hpp"

#include <gdk/gdkx.h>

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"
#include "user_data.hpp"
// Last: Xlib defines macros (None, Status, ...).
#include <X11/Xlib.h>
#undef Status  // Xlib names its result type so; ours is shell::Status

namespace shell::gtk::detail {
namespace {

// The window manager's answer to a release that came just before it took
// the pointer is a move that never ends; looked at again this long after the
// move began, a released button cancels it.
constexpr guint kReleaseCheckMs = 150;
// The window manager protocol's "cancel the move or resize" direction.
constexpr long kMoveResizeCancel = 11;

int held_button(GdkDevice* pointer, GdkWindow* window) {
  GdkModifierType mask{};
  gdk_device_get_state(pointer, window, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) return 1;
  if (mask & GDK_BUTTON2_MASK) return 2;
  if (mask & GDK_BUTTON3_MASK) return 3;
  return 0;
}

GdkDevice* pointer_of(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

void cancel_window_manager_move(GdkWindow* window, int button) {
  if (!GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  event.xclient.format = 32;
  event.xclient.data.l[2] = kMoveResizeCancel;
  event.xclient.data.l[3] = button;
  event.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(xdisplay);
}

struct ReleaseCheck {
  GObjectPtr<GtkWindow> window;
  int button;
};

gboolean check_release(gpointer data) {
  auto* check = static_cast<ReleaseCheck*>(data);
  GtkWidget* widget = GTK_WIDGET(check->window.get());
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDevice* pointer = pointer_of(widget);
  // A move that already ended with the release is not affected by the cancel.
  if (gdk_window && pointer && held_button(pointer, gdk_window) == 0)
    cancel_window_manager_move(gdk_window, check->button);
  return G_SOURCE_REMOVE;
}

}  // namespace

Status begin_pointer_move(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window) return fail("window is not shown");
  GdkDevice* pointer = pointer_of(widget);
  if (!pointer) return fail("no pointer device");
  const int button = held_button(pointer, gdk_window);
  if (button == 0) return {};  // released already: the window stays where it is
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, button, x, y, gtk_get_current_event_time());
  g_timeout_add_full(G_PRIORITY_DEFAULT, kReleaseCheckMs, check_release,
                     hand_to_glib(std::make_unique<ReleaseCheck>(GObjectPtr<GtkWindow>::retain(window), button)),
                     destroy_user_data<ReleaseCheck>);
  return {};
}

}  // namespace shell::gtk::detail
