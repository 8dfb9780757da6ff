#pragma once
// A page's context menu: a Win32 popup menu of the window, shown once the
// command that asked for it has answered.
#include <windows.h>

#include <optional>
#include <vector>

#include "shell/backend.hpp"

namespace shell::webview2 {

// Main thread: shows `menu` at the screen point `at` (the pointer when
// none) and reports the entry chosen, if any, through `chosen`.
void show_popup_menu(HWND owner, const std::vector<MenuEntry>& menu, std::optional<POINT> at,
                     const MenuChosen& chosen);

}  // namespace shell::webview2
