/* What both bare-window floors share: the loading page read from a file and
 * served from the "appshell" scheme into a frameless 1280x800 window, as the
 * program shows it. */
#pragma once
#include <webkit2/webkit2.h>

/* Reads the page to serve; on failure says why on stderr and answers 0. */
int read_bare_page(const char* file);

/* Opens the window on the page. `on_load_changed` is connected after the
 * load starts, so a preloaded probe's handler (startup_bench's) runs first. */
WebKitWebView* open_bare_window(GCallback on_load_changed);
