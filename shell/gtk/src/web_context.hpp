#pragma once
// The web context all windows share: the pages' data in private folders
// below the local application-data folder, downloads, and the app-content
// scheme.
#include <webkit2/webkit2.h>

#include "shell/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {

GObjectPtr<WebKitWebContext> make_web_context(BackendHost& host);

}  // namespace shell::gtk::detail
