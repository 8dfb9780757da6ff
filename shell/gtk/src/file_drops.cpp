/*
 * Keeps drags from other programs that carry text/uri-list away from the web view and reports them
 * to the page as enter, over, drop and leave events. One DropState per view, shared by the four
 * signal handlers, follows the current drag. The first motion of a new drag asks for its data, and
 * that data's arrival sends enter with the local paths. A leave waits for an idle turn because GTK
 * sends leave before drop, and a drop asks for the data again so the drop event carries the paths.
 */
#include "file_drops.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "shell/boundary_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {

struct DropState {
  DropState(bool reported, DropEventSink to) : report(reported), sink(std::move(to)) {}
  DropState(const DropState&) = delete;
  DropState& operator=(const DropState&) = delete;
  // Removes a scheduled leave, so send_leave never runs on a freed state.
  ~DropState() {
    if (pending_leave) g_source_remove(pending_leave);
  }

  // When false, the page hears nothing and every file drag is offered no action, but the drag is
  // still kept from the web view.
  bool report;
  DropEventSink sink;
  GdkDragContext* drag = nullptr;  // the drag over the view now (not owned)
  bool dropping = false;           // its data is asked for the drop
  bool entered = false;            // enter was sent for it
  // These are -1 before any motion. The first motion's point becomes the enter position, and later
  // motions compare against it, so a pointer that has not moved sends no over.
  int last_x = -1, last_y = -1;
  // The id of the idle source that will send leave, or 0 when none is scheduled.
  guint pending_leave = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that carries addresses (files among them).
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;  // from the page itself
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

nlohmann::ordered_json position(GtkWidget* view, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(view);
  // Widget coordinates are multiplied by the scale factor, so x 100 on a scale-2 screen is sent as
  // 200.
  return {{"x", x * scale}, {"y", y * scale}};
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    // An address with no local file form, such as an http one, gives null here and is left out.
    GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

void send(DropState& state, const char* event, nlohmann::ordered_json payload) {
  if (state.report && state.sink) state.sink(event, payload);
}

void cancel_pending_leave(DropState& state) {
  if (state.pending_leave) g_source_remove(std::exchange(state.pending_leave, 0));
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(view, context)) return FALSE;
  cancel_pending_leave(state);
  // A context not seen before is a new drag: its state resets and its data is requested, so enter
  // is sent later from on_data.
  if (state.drag != context) {
    state.drag = context;
    state.dropping = false;
    state.entered = false;
    state.last_x = x, state.last_y = y;
    gtk_drag_get_data(view, context, uri_list(), time);  // the paths for the enter event
  } else if (state.entered && (x != state.last_x || y != state.last_y)) {
    state.last_x = x, state.last_y = y;
    send(state, "drag-drop://over", {{"position", position(view, x, y)}});
  }
  // With report off, the shell takes the drag but offers no action, so the drop is refused and the
  // page stays.
  gdk_drag_status(context, state.report ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  state.pending_leave = 0;
  const bool entered = state.entered;
  state.drag = nullptr;
  state.entered = false;
  if (entered) send(state, "drag-drop://leave", nullptr);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(view, context)) return;
  // Stopped here so the web view's own leave handler never sees this drag.
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK leaves before it drops: the leave counts only when no drop follows.
  cancel_pending_leave(state);
  // A drop arriving before the idle turn cancels this, so only a drag that really left sends
  // leave.
  state.pending_leave = g_idle_add(shell::guarded<send_leave>, &state);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(view, context)) return FALSE;
  cancel_pending_leave(state);
  state.drag = context;
  state.dropping = true;
  state.last_x = x, state.last_y = y;
  // The data is requested again so that the drop event carries the paths as they are at drop time.
  gtk_drag_get_data(view, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& state = *static_cast<DropState*>(data);
  if (!is_file_drag(view, context)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  // Data that arrives for a drag that is no longer the current one is ignored.
  if (state.drag != context) return;
  const auto paths = local_paths(selection);
  if (state.dropping) {
    send(state, "drag-drop://drop", {{"paths", paths}, {"position", position(view, x, y)}});
    // The drop counts as a success only when reporting is on and at least one local path arrived;
    // the source is never asked to delete.
    gtk_drag_finish(context, state.report && !paths.empty(), FALSE, time);
    state.drag = nullptr;
    state.dropping = false;
    state.entered = false;
    return;
  }
  if (!state.entered) {
    state.entered = true;
    send(state, "drag-drop://enter", {{"paths", paths}, {"position", position(view, state.last_x, state.last_y)}});
  }
}

}  // namespace

void route_file_drops(GtkWidget* view, bool report, DropEventSink sink) {
  // Each of the four handlers gets this same state as its user data.
  auto* state = set_owned_data(view, "shell-file-drops", std::make_unique<DropState>(report, std::move(sink)));
  // Connected before the web view's own handlers, which then never see a
  // file drag.
  g_signal_connect(view, "drag-motion", G_CALLBACK(shell::guarded<on_motion>), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(shell::guarded<on_leave>), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(shell::guarded<on_drop>), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(shell::guarded<on_data>), state);
}

}  // namespace shell::gtk::detail
