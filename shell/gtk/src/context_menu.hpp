#pragma once
// The web view's own context menu, without the entries that lead nowhere in
// a one-window shell: every "Open ... in New Window" (no window is ever
// opened for a page).
#include <webkit2/webkit2.h>

namespace shell::gtk::detail {

void drop_dead_context_entries(WebKitWebView* view);

}  // namespace shell::gtk::detail
