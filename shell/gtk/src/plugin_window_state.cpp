#include <gtk/gtk.h>

#include <memory>

#include "shell/boundary_guard.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "user_data.hpp"

namespace shell::gtk {
namespace {

// Whether a rectangle at (x, y) of the given size shows at least partly on a
// monitor; a saved position on a monitor that is gone is not restored.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x < area.x + area.width && x + width > area.x && y < area.y + area.height && y + height > area.y) return true;
  }
  return false;
}

struct NormalSize {
  int x, y, width, height;
  bool move;
};

gboolean on_state_change(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  const auto* normal = static_cast<const NormalSize*>(data);
  const bool left_maximised =
      (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && !(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  if (!left_maximised) return FALSE;
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_window_resize(w, normal->width, normal->height);
  if (normal->move) gtk_window_move(w, normal->x, normal->y);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_state_change), data);
  return FALSE;
}

void size_after_first_unmaximise(GtkWindow* w, const WindowStateRecord& s, bool move) {
  auto normal = std::make_unique<NormalSize>(NormalSize{s.x, s.y, s.width, s.height, move});
  // GLib owns it from here and frees it with the handler.
  g_signal_connect_data(w, "window-state-event", G_CALLBACK(shell::guarded<on_state_change>),
                        detail::hand_to_glib(std::move(normal)), detail::destroy_closure_data<NormalSize>,
                        GConnectFlags{});
}

}  // namespace

void WindowStatePlugin::restore_window(const std::string& label, const WindowStateRecord& s, std::uint32_t flags) {
  GtkWindow* w = native_gtk_window(label);
  if (!w) return;
  if ((flags & state_decorations)) gtk_window_set_decorated(w, s.decorations);
  if ((flags & state_size)) gtk_window_resize(w, s.width, s.height);
  if ((flags & state_position) && on_some_monitor(s.x, s.y, s.width, s.height)) gtk_window_move(w, s.x, s.y);
  if ((flags & state_maximized) && s.maximized) {
    gtk_window_maximize(w);
    // The window was shown at the definition's size and is maximised before
    // the resize above reaches the window manager, which keeps that first
    // size as the one to return to: the first un-maximise puts the saved
    // normal size back itself.
    if (flags & state_size)
      size_after_first_unmaximise(w, s, (flags & state_position) && on_some_monitor(s.x, s.y, s.width, s.height));
  }
  if ((flags & state_fullscreen) && s.fullscreen) gtk_window_fullscreen(w);
  // Only ever shows: a window saved while hidden (in the tray) must not
  // open invisible at the next start.
  if ((flags & state_visible) && s.visible) gtk_widget_show(GTK_WIDGET(w));
}

std::optional<WindowStateRecord> WindowStatePlugin::capture_window(const std::string& label,
                                                                   const WindowStateRecord& saved) {
  GtkWindow* w = native_gtk_window(label);
  if (!w) return std::nullopt;
  WindowStateRecord r = saved;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  r.maximized = gtk_window_is_maximized(w);
  r.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  r.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  r.decorations = gtk_window_get_decorated(w);
  // Position and size are those of the normal window; a maximised or
  // full-screen window keeps the ones it had before.
  if (!r.maximized && !r.fullscreen) {
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return r;
}

}  // namespace shell::gtk
