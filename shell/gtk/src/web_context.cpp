/*
 * Builds the WebKit context that windows share. If a local data folder resolves, the pages' data
 * and cache go in private folders below it, under the Default profile and Cache folders. If not,
 * WebKit's default context is used. Either way, downloads get a folder, and the app-content scheme
 * is registered on the context.
 */
#include "web_context.hpp"

#include <filesystem>

#include "shell/base_directories.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"
#include "shell/private_files.hpp"
#include "app_content_scheme.hpp"
#include "downloads.hpp"

namespace shell::gtk::detail {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(BackendHost& host) {
  GObjectPtr<WebKitWebContext> web_context;
  PathResolver paths(host.context().identity.identifier);
  auto local = paths.app_local_data_dir();
  if (!local) {
    log::warn(kLogTarget, "no local data folder for the web view ({}); using the default profile", local.error());
    // The default context is WebKit's own, so it is retained rather than adopted.
    web_context = GObjectPtr<WebKitWebContext>::retain(webkit_web_context_get_default());
  } else {
    const auto base = webview_data_folder(*local);
    const auto profile = base / "Default";
    // The web view keeps the pages' data and a cache of every page and
    // script it loaded: private before WebKit writes there, and narrowed
    // when an earlier version left them open to others.
    for (const auto& folder : {*local, base, profile, base / "Cache"})
      if (auto made = create_private_folders(folder); !made)
        log::warn(kLogTarget, "Failed to make the web view folder {} private: {}", folder.string(), made.error());
    // A folder that could not be made private only logs a warning, and WebKit is still pointed at
    // it.
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", profile.c_str(), "base-cache-directory",
        (base / "Cache").c_str(), "service-worker-registrations-directory", (profile / "Service Worker").c_str(),
        "dom-cache-directory", (profile / "CacheStorage").c_str(), nullptr)));
    // The context keeps its own reference to the manager, so the local one may go at the end of
    // this block.
    web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  // The lambda copies the identifier instead of holding host. When no download base directory
  // resolves, it falls back to Downloads in the home folder.
  save_downloads(web_context.get(), [identifier = host.context().identity.identifier] {
    auto folder = base_directory(PathResolver(identifier), base_dir::download);
    return folder ? *folder : std::filesystem::path(g_get_home_dir()) / "Downloads";
  });
  register_app_content_scheme(web_context.get(), host);
  return web_context;
}

}  // namespace shell::gtk::detail

namespace shell::gtk {

// For example, a local data folder of /data/app gives /data/app/EBWebView.
std::filesystem::path webview_data_folder(const std::filesystem::path& local_data_dir) {
  return local_data_dir / "EBWebView";
}

}  // namespace shell::gtk
