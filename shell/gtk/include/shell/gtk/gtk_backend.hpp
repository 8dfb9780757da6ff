#pragma once
// The real window back end: GTK 3 windows, each with one WebKitGTK web view.
//
//   shell::AppBuilder builder;
//   builder.backend(shell::gtk::make_gtk_backend());
//
// The web view keeps its data under the local application-data folder, in
// "EBWebView" ("EBWebView/Default/Service Worker" and
// "EBWebView/Default/CacheStorage" for service workers and Cache Storage).
// Pages of the app-content scheme are served from the context's embedded
// assets with their content-security policy; the page bridge is described in
// shell/gtk/page_bridge.hpp.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

std::unique_ptr<Backend> make_gtk_backend();

// The native parts of a window created by the GTK back end attached to the
// process's GTK main thread last (main thread; nullptr when it has no such
// window open). Each back end keeps its own windows and trays. For the
// window-state facility and for tests.
GtkWindow* native_gtk_window(std::string_view label);
WebKitWebView* native_web_view(std::string_view label);
// The menus of the trays that back end shows, oldest first (main thread; for
// tests, which cannot reach a tray host).
std::vector<std::vector<TrayMenuItem>> native_tray_menus();

// The web view's data folder below the local application-data folder.
std::filesystem::path webview_data_folder(const std::filesystem::path& local_data_dir);

}  // namespace shell::gtk
