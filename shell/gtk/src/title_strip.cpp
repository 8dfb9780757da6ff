/*
 * Builds a title strip for a frameless window and shows or hides it. The strip is packed first in
 * the box that box_above_view returns, and later calls find it again by its widget name. It is
 * made only on the first call that shows it. One CSS provider styles the strip, its label and its
 * buttons. GLib owns the close handler from then on.
 */
#include "title_strip.hpp"

#include <memory>

#include "page_menu.hpp"
#include "shell/boundary_guard.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {

constexpr int kStripHeight = 32;
constexpr const char* kStripCss =
    "#shell-title-strip { background: #1e293b; }"
    "#shell-title-strip label { color: #f8fafc; font-weight: bold; margin-left: 12px; }"
    "#shell-title-strip button { color: #f8fafc; background: none; border: none; box-shadow: none;"
    "  min-width: 40px; padding: 0; border-radius: 0; }"
    "#shell-title-strip button:hover { background: #334155; }"
    "#shell-title-strip-close:hover { background: #dc2626; }";

// Looks only among the direct children of the window's child, and only when that child is a box;
// otherwise there is no strip.
GtkWidget* find_strip(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (!child || !GTK_IS_BOX(child)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  GtkWidget* strip = nullptr;
  for (GList* l = children; l && !strip; l = l->next)
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), kTitleStripName) == 0) strip = GTK_WIDGET(l->data);
  g_list_free(children);
  return strip;
}

// Only a single press of button 1 starts the move; double presses and other buttons return FALSE,
// so they pass on to other handlers.
gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(strip));
  gtk_window_begin_move_drag(window, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void style(GtkWidget* widget) {
  // Made once, on the first call, and shared by every styled widget. Application priority lets its
  // rules win over the theme.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, kStripCss, -1, nullptr);
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* button(const char* name, const char* text, const char* tooltip) {
  GtkWidget* b = gtk_button_new_with_label(text);
  gtk_widget_set_name(b, name);
  gtk_widget_set_tooltip_text(b, tooltip);
  // A click on a button leaves keyboard focus where it was.
  gtk_widget_set_can_focus(b, FALSE);
  style(b);
  return b;
}

using Close = std::function<void()>;

void on_close_clicked(GtkButton*, gpointer data) { (*static_cast<Close*>(data))(); }

GtkWidget* make_strip(GtkWindow* window, Close close) {
  GtkWidget* strip = gtk_event_box_new();
  gtk_widget_set_name(strip, kTitleStripName);
  // Width -1 leaves the width to the box; the height is fixed at kStripHeight.
  gtk_widget_set_size_request(strip, -1, kStripHeight);
  style(strip);
  gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(strip, "button-press-event", G_CALLBACK(shell::guarded<on_strip_press>), nullptr);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* title = gtk_label_new(gtk_window_get_title(window));
  style(title);
  gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  // The binding copies only later title changes, since it has no sync-at-create flag; the label
  // starts from the title read just above.
  g_object_bind_property(window, "title", title, "label", G_BINDING_DEFAULT);
  gtk_box_pack_start(GTK_BOX(row), title, TRUE, TRUE, 0);

  GtkWidget* minimise = button("shell-title-strip-minimize", "\u2013", "Minimise");
  // The swapped form makes the window the only argument gtk_window_iconify gets.
  g_signal_connect_swapped(minimise, "clicked", G_CALLBACK(gtk_window_iconify), window);
  gtk_box_pack_start(GTK_BOX(row), minimise, FALSE, FALSE, 0);

  GtkWidget* close_button = button("shell-title-strip-close", "\u2715", "Close");
  // GLib owns the handler from here and drops it with the button.
  g_signal_connect_data(close_button, "clicked", G_CALLBACK(shell::guarded<on_close_clicked>),
                        hand_to_glib(std::make_unique<Close>(std::move(close))), destroy_closure_data<Close>,
                        GConnectFlags{});
  gtk_box_pack_start(GTK_BOX(row), close_button, FALSE, FALSE, 0);

  gtk_container_add(GTK_CONTAINER(strip), row);
  // Only the row is shown here; the strip's own visibility is set by show_title_strip.
  gtk_widget_show_all(row);
  return strip;
}

}  // namespace

// close is used only when the strip is first made; the close passed on any later call is dropped.
void show_title_strip(GtkWindow* window, WebKitWebView* view, bool shown, std::function<void()> close) {
  GtkWidget* strip = find_strip(window);
  if (!strip) {
    // Hiding a strip that was never made needs no widget.
    if (!shown) return;
    GtkBox* box = box_above_view(window, view);
    strip = make_strip(window, std::move(close));
    gtk_box_pack_start(box, strip, FALSE, FALSE, 0);
    // Moved to position 0 so the strip sits above the view, whatever was packed before it.
    gtk_box_reorder_child(box, strip, 0);
  }
  gtk_widget_set_visible(strip, shown);
}

}  // namespace shell::gtk::detail
