/*
 * Reserves the outer few pixels of a frameless window's web view for resizing. Motion, press,
 * release and leave handlers on the view ask resize_edge_at which edge is under the pointer. Over
 * an edge they switch the view's GdkWindow cursor to a resize shape, and a primary press starts
 * the window manager's resize drag. An EdgeState attached to the view holds the cursors and
 * watches the GdkWindow's cursor property. A page cursor that arrives while the resize shape shows
 * is kept, then restored when the pointer leaves the border. Border events return TRUE so the page
 * never sees them.
 */
#include "window_edges.hpp"

#include <memory>

#include "shell/boundary_guard.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {

// Per-view state shared by every handler as its user data; it cannot be copied because signal
// connections are disconnected by its address.
struct EdgeState {
  explicit EdgeState(GtkWindow* owner) : window(owner) {}
  EdgeState(const EdgeState&) = delete;
  EdgeState& operator=(const EdgeState&) = delete;
  // Drops the cursor watch and its reference, so no later notify::cursor can reach a destroyed
  // state.
  ~EdgeState() {
    if (watched) {
      g_signal_handlers_disconnect_by_data(watched, this);
      g_object_unref(watched);
    }
    g_clear_object(&page_cursor);
    g_clear_object(&edge_cursor);
  }

  GtkWindow* window;                 // owns the view; outlives this state
  GdkCursor* page_cursor = nullptr;  // the page's latest cursor while the border's shape shows, owned
  GdkCursor* edge_cursor = nullptr;  // the border's shape, owned
  GdkWindow* watched = nullptr;      // the view's window whose cursor changes are followed, a reference
  bool showing = false;              // the border's shape is on
  bool setting = false;              // our own change is under way
};

// Maps each of the eight edges to a named cursor for gdk_cursor_new_from_name; any other value
// falls back to "default".
const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

// Edges apply only to a resizable, undecorated window whose state is not maximized, fullscreen or
// tiled. An unrealized window has no GdkWindow and counts as inactive.
bool edges_active(GtkWindow* window) {
  if (!gtk_window_get_resizable(window) || gtk_window_get_decorated(window)) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return false;
  constexpr auto kFixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  return (gdk_window_get_state(gdk_window) & kFixed) == 0;
}

// Event coordinates are relative to the view, so its allocated size is the area tested; when edges
// are inactive this gives nothing and every handler lets events through.
std::optional<GdkWindowEdge> edge_under(GtkWidget* view, EdgeState& state, double x, double y) {
  if (!edges_active(state.window)) return std::nullopt;
  return resize_edge_at(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
}

// Marks the change as our own, so the notify::cursor it raises is not mistaken for the page's
// cursor by on_cursor_changed.
void set_cursor(GdkWindow* w, EdgeState& state, GdkCursor* cursor) {
  state.setting = true;
  gdk_window_set_cursor(w, cursor);
  state.setting = false;
}

// Puts back the cursor saved when the border shape went on, then releases both cursors. Does
// nothing when the shape is not showing, so repeated leave or motion events cost nothing.
void show_page_cursor(GtkWidget* view, EdgeState& state) {
  if (!state.showing) return;
  state.showing = false;
  if (GdkWindow* w = gtk_widget_get_window(view)) set_cursor(w, state, state.page_cursor);
  g_clear_object(&state.page_cursor);
  g_clear_object(&state.edge_cursor);
}

// The page's cursor changes arrive from the web process a little later than
// the pointer's motion; one that comes while the border's shape shows is
// kept for later and the shape stays.
void on_cursor_changed(GdkWindow* w, GParamSpec*, gpointer data) {
  auto& state = *static_cast<EdgeState*>(data);
  if (state.setting || !state.showing) return;
  GdkCursor* page = gdk_window_get_cursor(w);
  // Our own edge cursor echoing back is not a page change.
  if (page == state.edge_cursor) return;
  g_clear_object(&state.page_cursor);
  // The page's newest cursor replaces any kept one and the edge shape goes straight back on, so a
  // later restore shows what the page last asked for.
  state.page_cursor = page ? GDK_CURSOR(g_object_ref(page)) : nullptr;
  set_cursor(w, state, state.edge_cursor);
}

void show_edge_cursor(GtkWidget* view, EdgeState& state, GdkWindowEdge edge) {
  GdkWindow* w = gtk_widget_get_window(view);
  if (!w) return;
  // If the view's GdkWindow is no longer the watched one, the watch moves to it, dropping the old
  // connection and reference first.
  if (state.watched != w) {
    if (state.watched) {
      g_signal_handlers_disconnect_by_data(state.watched, &state);
      g_object_unref(state.watched);
    }
    state.watched = GDK_WINDOW(g_object_ref(w));
    g_signal_connect(w, "notify::cursor", G_CALLBACK(shell::guarded<on_cursor_changed>), &state);
  }
  // Only the first entry into the border saves the page cursor; moving from one edge to another
  // keeps that saved cursor.
  if (!state.showing) {
    GdkCursor* current = gdk_window_get_cursor(w);
    state.page_cursor = current ? GDK_CURSOR(g_object_ref(current)) : nullptr;
    state.showing = true;
  }
  // Each motion inside the border creates a fresh cursor for the current edge and releases the
  // previous one.
  g_clear_object(&state.edge_cursor);
  state.edge_cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), cursor_name(edge));
  set_cursor(w, state, state.edge_cursor);
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto& state = *static_cast<EdgeState*>(data);
  auto edge = edge_under(view, state, event->x, event->y);
  // Outside the border the event goes on to the page.
  if (!edge) {
    show_page_cursor(view, state);
    return FALSE;
  }
  show_edge_cursor(view, state, *edge);
  return TRUE;  // the border is not the page's
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer data) {
  show_page_cursor(view, *static_cast<EdgeState*>(data));
  return FALSE;
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto& state = *static_cast<EdgeState*>(data);
  auto edge = edge_under(view, state, event->x, event->y);
  if (!edge) return FALSE;
  // Only a single primary-button press starts the drag, but other buttons and multi-clicks over
  // the border are still swallowed. The page cursor is restored first so the resize shape is not
  // left showing after the drag.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    show_page_cursor(view, state);
    gtk_window_begin_resize_drag(state.window, *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  }
  return TRUE;
}

gboolean on_release(GtkWidget* view, GdkEventButton* event, gpointer data) {
  // Swallows releases over the border, matching the swallowed presses.
  return edge_under(view, *static_cast<EdgeState*>(data), event->x, event->y).has_value();
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height) {
  // Points outside the area give nothing. Example with width 800 and height 600: (2, 10) is in the
  // left border and within 16 of the top, so it is north-west; (2, 300) is only in the left
  // border, so west; (799, 599) is in the right and bottom borders, so south-east.
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  // Points deeper inside than the border width return before any corner test.
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Near a corner, either of its edges' borders resizes both ways.
  const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
  const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  // With a border of 5 and a corner reach of 16, a point in two borders was already caught as a
  // corner above, so the points left here are in exactly one border, and east is the remaining
  // case.
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

// Turns on the motion, press, release and leave events the four handlers need; all four get the
// same EdgeState pointer.
void add_resize_edges(GtkWindow* window, GtkWidget* view) {
  auto* state = set_owned_data(view, "shell-resize-edges", std::make_unique<EdgeState>(window));
  gtk_widget_add_events(
      view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  // Connected before the web view's own handlers run, so a border event
  // never reaches the page.
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(shell::guarded<on_motion>), state);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(shell::guarded<on_leave>), state);
  g_signal_connect(view, "button-press-event", G_CALLBACK(shell::guarded<on_press>), state);
  g_signal_connect(view, "button-release-event", G_CALLBACK(shell::guarded<on_release>), state);
}

}  // namespace shell::gtk::detail
