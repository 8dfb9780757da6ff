#pragma once
#include <string_view>
#include <vector>

namespace kelnir::config {

// The ten scripts the shell adds to every page it loads: the shell's own page
// API first, then one per facility (start at login, deep links, dialogs, file
// system, notifications, process, shell, updates, window state). Each facility
// script attaches its calls to the global page object and does nothing when
// that object is absent.
std::vector<std::string_view> page_api_scripts();

}  // namespace kelnir::config
