#pragma once
// The window's own start pages (the loading screen a program shows until its
// real page is ready) are only passed through: once the window shows a page
// from elsewhere, Back and Forward never lead to one of them again.
#include <webkit2/webkit2.h>

namespace shell::gtk::detail {

void skip_app_pages_in_history(WebKitWebView* view);

}  // namespace shell::gtk::detail
