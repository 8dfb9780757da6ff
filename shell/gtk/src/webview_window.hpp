#pragma once
// The back end's windows: one GTK window holding one WebKit web view, which
// carries the page bridge's messages and events. Windows are known by label
// for the rest of the back end (main thread only).
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

// Opens the window `definition` describes on `url` in `web_context`; the
// window is registered under its label.
Result<std::shared_ptr<NativeWindow>> open_webview_window(BackendHost& host, const WindowDefinition& definition,
                                                          const std::string& url, WebKitWebContext* web_context);

// The labels of the windows still open.
std::vector<std::string> open_window_labels();

// Puts the page object (again) into every open window, for the origins
// admitted now.
void reinstall_page_scripts();

}  // namespace shell::gtk::detail
