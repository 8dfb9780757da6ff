#pragma once
#include <string_view>
#include <vector>

namespace kelnir::config {

// The nine scripts the shell adds after its own page object to every served
// page: one per facility (start at login, deep links, dialogs, file system,
// notifications, process, shell, updates, window state). Each facility
// script does nothing when the page object window.__KELNIR__ is absent;
// otherwise it adds window.__KELNIR_PLUGINS__.<facility>.<operation>(args),
// which calls window.__KELNIR__.invoke("<facility>:<operation>", args). (The
// page object itself is frozen by the shell, so the calls live beside it.)
std::vector<std::string_view> page_api_scripts();

}  // namespace kelnir::config
