#pragma once
// The interactive update check started from the tray or the page: message
// boxes for every outcome, and on consent download, install and restart.
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace kelnir::updater {

// `quiet` suppresses only the up-to-date box.
void run_manual_update_check(const shell::AppHandle& app, bool quiet);

// The tray's check: run_manual_update_check, not quiet, as a task of the
// runtime's blocking pool (it waits on the network and on the user's answer
// to the install prompt, so it never holds a short-task worker). Returns at
// once; several may run side by side.
void start_tray_update_check(const shell::AppHandle& app);

// The release-notes line of the prompt.
inline constexpr std::string_view kNoReleaseNotes = "No release notes provided.";

// Release notes as the prompt shows them: a message box lays its whole text
// out at once, so long notes are cut to their first 30 lines and 2000 bytes
// (on a character boundary), followed by "…".
inline constexpr std::size_t kShownNotesLines = 30;
inline constexpr std::size_t kShownNotesBytes = 2000;
std::string shown_release_notes(std::string_view notes);

}  // namespace kelnir::updater
