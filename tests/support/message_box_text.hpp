#pragma once
// The text a message box shows below its title: the read-only text view in
// the box's scrolled area, and its whole text, as the user can read it by
// scrolling.
#include <gtk/gtk.h>

#include <string>

namespace test_support {

namespace detail {
inline void find_scrolled_text(GtkWidget* widget, gpointer out) {
  auto* found = static_cast<GtkTextView**>(out);
  if (*found) return;
  if (GTK_IS_TEXT_VIEW(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW) != nullptr) {
    *found = GTK_TEXT_VIEW(widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_foreach(GTK_CONTAINER(widget), find_scrolled_text, out);
  }
}
}  // namespace detail

// Null when the box has no such text.
inline GtkTextView* message_box_text_view(GtkDialog* dialog) {
  GtkTextView* found = nullptr;
  detail::find_scrolled_text(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)), &found);
  return found;
}

inline std::string message_box_text(GtkDialog* dialog) {
  GtkTextView* view = message_box_text_view(dialog);
  if (!view) return "";
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string copy = text;
  g_free(text);
  return copy;
}

}  // namespace test_support
