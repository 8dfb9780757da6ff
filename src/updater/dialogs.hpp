#pragma once
// The updater's message boxes. Error and information boxes are shown and
// not waited for: no thread waits while they are open. The install prompt
// is waited for by the check that asks, on that check's own thread.
#include <string>

#include "shell/app.hpp"

namespace kelnir::updater {

void show_error_dialog(const shell::AppHandle& app, std::string title, std::string text);
void show_info_dialog(const shell::AppHandle& app, std::string title, std::string text);

// "Update available" with "Install now" / "Later": true only for "Install
// now"; a box that cannot be shown answers false. Blocks its caller (never
// the main thread) until the user answers.
bool ask_install_update(const shell::AppHandle& app, const std::string& text);

}  // namespace kelnir::updater
