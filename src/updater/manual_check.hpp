#pragma once
// The interactive update check started from the tray or the page: message
// boxes for every outcome, and on consent download, install and restart.
#include "shell/app.hpp"

namespace kelnir::updater {

// `quiet` suppresses only the up-to-date box.
void run_manual_update_check(const shell::AppHandle& app, bool quiet);

// The release-notes line of the prompt.
inline constexpr std::string_view kNoReleaseNotes = "No release notes provided.";

}  // namespace kelnir::updater
