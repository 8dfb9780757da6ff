#pragma once
#include <string_view>
#include <vector>

namespace kelnir::config {

// The ten scripts the shell adds to every page it loads: the shell's own page
// API first, then one per facility (start at login, deep links, dialogs, file
// system, notifications, process, shell, updates, window state). Each facility
// script does nothing when the page object window.__KELNIR__ is absent;
// otherwise it adds window.__KELNIR_PLUGINS__.<facility>.<operation>(args),
// which calls window.__KELNIR__.invoke("<facility>:<operation>", args). (The
// page object itself is frozen by the shell, so the calls live beside it.)
std::vector<std::string_view> page_api_scripts();

}  // namespace kelnir::config
