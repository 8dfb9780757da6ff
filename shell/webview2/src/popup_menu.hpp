#pragma once
// A page's context menu: a Win32 popup menu of the window, shown once the
// command that asked for it has answered.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/backend.hpp"

namespace shell::webview2 {

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// A window's menu bar: the menu, the id of each command (its place there
// plus one) and the entries' icons, which must outlive the menu.
struct MenuBar {
  HMENU menu = nullptr;  // the window destroys it with itself once set
  std::vector<std::string> ids;
  std::vector<UniqueBitmap> bitmaps;
};
// Main thread.
Result<MenuBar> make_menu_bar(const std::vector<MenuEntry>& entries);

// Main thread: shows `menu` at the screen point `at` (the pointer when
// none) and reports the entry chosen, if any, through `chosen`.
void show_popup_menu(HWND owner, const std::vector<MenuEntry>& menu, std::optional<POINT> at, const MenuChosen& chosen);

}  // namespace shell::webview2
