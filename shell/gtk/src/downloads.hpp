#pragma once
// Where the web view's downloads go: the user's download folder, each under
// a name no file there has yet, so a download never overwrites or removes a
// file; a download that does not finish leaves nothing behind.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace shell::gtk::detail {

// The folder downloads go to, asked at each download.
using DownloadFolder = std::function<std::filesystem::path()>;

// Takes over every download that `context` starts.
void save_downloads(WebKitWebContext* context, DownloadFolder folder);

// Main thread, when the program ends: cancels the downloads of `context`
// still running and removes what they wrote, so no partial file stays in the
// download folder.
void abandon_downloads(WebKitWebContext* context);

}  // namespace shell::gtk::detail
