/*
 * Holds the loading page in memory and serves it from the "appshell" scheme into a frameless
 * window. read_bare_page must succeed before open_bare_window, since serve_page answers every
 * request with the buffer it filled.
 */
#include "bare_window_page.h"

#include <stdio.h>

static gchar* page;
static gsize page_size;

static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  /* The stream reads the page bytes in place, with no destroy function, so the buffer must outlive
     every request. */
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)page_size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)page_size, "text/html");
  /* The request keeps its own reference to the stream, so ours can go. */
  g_object_unref(stream);
}

int read_bare_page(const char* file) {
  GError* error = NULL;
  if (g_file_get_contents(file, &page, &page_size, &error)) return 1;
  fprintf(stderr, "cannot read %s: %s\n", file, error->message);
  g_error_free(error);
  return 0;
}

WebKitWebView* open_bare_window(GCallback on_load_changed) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "appshell", serve_page, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "appshell://localhost/index.html");
  g_signal_connect(view, "load-changed", on_load_changed, NULL);
  gtk_widget_show_all(window);
  return view;
}
