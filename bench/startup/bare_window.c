/* The floor of startup_bench: a bare GTK+WebKitGTK window that loads the
 * page in the file named by its argument from a custom scheme, as the
 * program serves its loading page, and ends at the page's load-finished. It
 * links GTK and WebKitGTK alone, so the floor pays for no library of the
 * program's (the shell harness, bench_window, links the tray, notification
 * and crypto libraries too). */
#include <stdio.h>
#include <stdlib.h>

#include "bare_window_page.h"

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
  if (!read_bare_page(argv[1])) return 1;
  gtk_init(NULL, NULL);
  open_bare_window(G_CALLBACK(on_load_changed));
  gtk_main();
  return 1;
}
