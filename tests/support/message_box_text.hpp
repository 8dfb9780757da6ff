#pragma once
// The text a message box shows below its title: the read-only text in the
// box's scrolled area, as the user can read it by scrolling.
#include <gtk/gtk.h>

#include <string>

namespace test_support {

namespace detail {
inline void collect_scrolled_text(GtkWidget* widget, gpointer out) {
  if (GTK_IS_TEXT_VIEW(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW) != nullptr) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    *static_cast<std::string*>(out) += text;
    g_free(text);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_foreach(GTK_CONTAINER(widget), collect_scrolled_text, out);
  }
}
}  // namespace detail

inline std::string message_box_text(GtkDialog* dialog) {
  std::string text;
  detail::collect_scrolled_text(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)), &text);
  return text;
}

}  // namespace test_support
