/* The floor of startup_bench: a bare GTK+WebKitGTK window that loads the
 * page in the file named by its argument from a custom scheme, as the
 * program serves its loading page, and ends at the page's load-finished. It
 * links GTK and WebKitGTK alone, so the floor pays for no library of the
 * program's (the shell harness, bench_window, links the tray, notification
 * and crypto libraries too). */
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gchar* page;
static gsize page_size;

static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, (gssize)page_size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)page_size, "text/html");
  g_object_unref(stream);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) _Exit(0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PAGE\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &page, &page_size, &error)) {
    fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  gtk_init(NULL, NULL);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "appshell", serve_page, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "appshell://localhost/index.html");
  /* Connected after the load starts, so a preloaded probe's handler
   * (startup_bench's) runs first. */
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
