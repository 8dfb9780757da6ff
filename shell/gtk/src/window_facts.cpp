/*
 * Reads window geometry and state, monitors, pointer position and theme from GTK and GDK into the
 * back end's fact structures. Every position and size is converted from GDK's logical pixels to
 * physical ones by multiplying by the integer scale factor. Window geometry comes from GtkWindow's
 * own position and size until the window is realized, and from its GdkWindow after that.
 * monitor_of builds the monitor description shared by the window and display readers. Toggling the
 * web inspector sits here too.
 */
#include "window_facts.hpp"

#include <cmath>

namespace shell::gtk::detail {
namespace {

// Multiplies by the integer scale: 100 at scale 2 gives 200, and negative positions stay negative.
std::int32_t physical(int logical, int scale) { return logical * scale; }
// Clamps at zero before the unsigned cast, so a negative product gives 0 rather than a huge size.
std::uint32_t physical_size(int logical, int scale) { return static_cast<std::uint32_t>(std::max(0, logical * scale)); }

// Both the full geometry and the work area are scaled by this monitor's own factor; for example,
// an x of 1920 at scale 2 becomes 3840. A missing model name becomes empty.
Monitor monitor_of(GdkMonitor* monitor) {
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model ? model : "";
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  m.position = {physical(area.x, scale), physical(area.y, scale)};
  m.size = {physical_size(area.width, scale), physical_size(area.height, scale)};
  m.work_position = {physical(work.x, scale), physical(work.y, scale)};
  m.work_size = {physical_size(work.width, scale), physical_size(work.height, scale)};
  m.scale_factor = scale;
  return m;
}

}  // namespace

WindowFacts read_window_facts(GtkWindow* window, WebKitWebView* view) {
  WindowFacts f;
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  f.scale_factor = scale;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before realization the frame is the inner rectangle itself. Once realized, the GdkWindow's
  // origin, size and frame extents replace these values.
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  GdkRectangle frame{x, y, width, height};
  if (gdk && gtk_widget_get_realized(widget)) {
    gdk_window_get_origin(gdk, &x, &y);
    width = gdk_window_get_width(gdk);
    height = gdk_window_get_height(gdk);
    gdk_window_get_frame_extents(gdk, &frame);
  }
  f.inner_position = {physical(x, scale), physical(y, scale)};
  f.inner_size = {physical_size(width, scale), physical_size(height, scale)};
  f.outer_position = {physical(frame.x, scale), physical(frame.y, scale)};
  f.outer_size = {physical_size(frame.width, scale), physical_size(frame.height, scale)};
  // The allocation is relative to the view's parent; without a view the web view fields keep their
  // defaults.
  if (view) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    f.webview_position = {physical(a.x, scale), physical(a.y, scale)};
    f.webview_size = {physical_size(a.width, scale), physical_size(a.height, scale)};
  }
  // Without a GdkWindow every state bit reads as zero, so the window counts as not fullscreen, not
  // minimized and not above.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  f.maximized = gtk_window_is_maximized(window);
  f.focused = gtk_window_is_active(window);
  f.decorated = gtk_window_get_decorated(window);
  f.resizable = gtk_window_get_resizable(window);
  f.maximizable = f.resizable;  // GTK maximises exactly the resizable windows
  f.minimizable = true;
  f.closable = gtk_window_get_deletable(window);
  f.visible = gtk_widget_get_visible(widget);
  f.enabled = gtk_widget_get_sensitive(widget);
  f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  const char* title = gtk_window_get_title(window);
  f.title = title ? title : "";
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = nullptr;
  // The monitor comes from the GdkWindow when there is one; otherwise it comes from the logical
  // point (x, y) read above.
  if (gdk) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else if (display) {
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor) f.current_monitor = monitor_of(monitor);
  return f;
}

DisplayFacts read_display() {
  DisplayFacts facts;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return facts;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // The index recorded is the one this monitor is about to take, which is the size before
    // push_back. Skipped null monitors take no index.
    if (monitor == primary) facts.primary = facts.monitors.size();
    facts.monitors.push_back(monitor_of(monitor));
  }
  // X servers without a primary output (Xvfb) leave the choice to us: the first.
  if (!facts.primary && !facts.monitors.empty()) facts.primary = 0;
  return facts;
}

Result<PhysicalPosition> read_cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Fails only when there is no display, seat or pointer device.
  if (!pointer) return fail("This display has no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // Scales the logical position by the factor of the monitor under the pointer, or by 1 when no
  // monitor is there.
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{physical(x, scale), physical(y, scale)};
}

std::string read_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  // Dark when the application prefers dark or the theme name ends in "-dark" or ":dark", for
  // example "Adwaita-dark". With no settings the result is "light".
  const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

Status toggle_inspector(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Fails without changing anything when developer extras are off for this view.
  if (!webkit_settings_get_enable_developer_extras(settings))
    return fail("The developer tools are turned off for this window");
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // Counts the inspector as open when it is attached or has its own web view, and closes it then;
  // otherwise it is shown.
  if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

}  // namespace shell::gtk::detail
