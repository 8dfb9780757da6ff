#pragma once
// The updater's message boxes. Error and information boxes are started on
// the blocking pool and not waited for; the install prompt is.
#include <string>

#include "shell/app.hpp"

namespace kelnir::updater {

void show_error_dialog(const shell::AppHandle& app, std::string title, std::string text);
void show_info_dialog(const shell::AppHandle& app, std::string title, std::string text);

// Blocking bodies, run on the blocking pool.
void show_error_dialog_blocking(const shell::AppHandle& app, const std::string& title, const std::string& text);
void show_info_dialog_blocking(const shell::AppHandle& app, const std::string& title, const std::string& text);
// "Update available" with "Install now" / "Later": true only for "Install
// now"; a box that cannot be shown answers false.
bool ask_install_update(const shell::AppHandle& app, const std::string& text);

}  // namespace kelnir::updater
