#pragma once
// GTK menus built from the menu facility's entries: context menus popped up
// over the web view and the menu bar above it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <vector>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

// "CmdOrCtrl+Shift+S" -> "<Control><Shift>s" for gtk_accelerator_parse; empty
// when the text names no key.
std::string gtk_accelerator_text(std::string_view accelerator);

Status popup_page_menu(WebKitWebView* view, const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at,
                       MenuChosen chosen);
// The box that holds the web view once something sits above it (a menu bar,
// the title strip); made on first use, then shared.
GtkBox* box_above_view(GtkWindow* window, WebKitWebView* view);
// The widget name of the title strip (title_strip.hpp), the box's first child
// while it exists.
inline constexpr const char* kTitleStripName = "shell-title-strip";

// Puts a menu bar above the web view (in a box made on first use) or
// removes it.
Status install_menu_bar(GtkWindow* window, WebKitWebView* view, std::optional<std::vector<MenuEntry>> menu,
                        MenuChosen chosen);

}  // namespace shell::gtk::detail
