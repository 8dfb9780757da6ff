#pragma once
// The back end's windows: one GTK window holding one WebKit web view, which
// carries the page bridge's messages and events. Windows are known by label
// for the rest of the back end (main thread only).
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

// The open windows of one back end by label (main thread only).
using WindowRegistry = std::map<std::string, std::weak_ptr<NativeWindow>, std::less<>>;

// Opens the window `definition` describes on `url` in `web_context`; the
// window is registered in `windows` under its label.
Result<std::shared_ptr<NativeWindow>> open_webview_window(BackendHost& host, const WindowDefinition& definition,
                                                          const std::string& url, WebKitWebContext* web_context,
                                                          WindowRegistry& windows);

// The labels of the windows still open.
std::vector<std::string> open_window_labels(const WindowRegistry& windows);

// Puts the page object (again) into every open window, for the origins
// admitted now.
void reinstall_page_scripts(const WindowRegistry& windows);

// The native parts of the open window of that label; nullptr when none.
GtkWindow* gtk_window_of(const WindowRegistry& windows, std::string_view label);
WebKitWebView* web_view_of(const WindowRegistry& windows, std::string_view label);

}  // namespace shell::gtk::detail
