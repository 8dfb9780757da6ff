#pragma once
// The app-content scheme: the program's own pages, served from the
// context's embedded assets with their content-security policy.
#include <webkit2/webkit2.h>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

// Serves the scheme in `web_context` from `host`'s assets, as a secure scheme.
void register_app_content_scheme(WebKitWebContext* web_context, BackendHost& host);

}  // namespace shell::gtk::detail
