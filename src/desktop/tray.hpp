#pragma once
// The tray icon and its menu: a version line, show, a manual update check and
// quit.
#include <string>
#include <vector>

#include "png_image.hpp"
#include "shell/app.hpp"

namespace kelnir {

inline constexpr const char* TRAY_TOOLTIP = "Kelnir Ostrel";

// The menu, top to bottom, for the given version text.
std::vector<shell::TrayMenuItem> tray_menu(const std::string& version_text);

// The image the program carries for when icons/icon.png cannot be used.
RgbaImage fallback_tray_icon();

// Creates the tray icon and hands it to the window shell, which keeps it.
shell::Status build_tray(shell::AppHandle& app);

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& id);
void handle_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace kelnir
