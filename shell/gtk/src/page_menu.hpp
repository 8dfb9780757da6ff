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
// Puts a menu bar above the web view (in a box made on first use) or
// removes it.
Status install_menu_bar(GtkWindow* window, WebKitWebView* view, std::optional<std::vector<MenuEntry>> menu,
                        MenuChosen chosen);

}  // namespace shell::gtk::detail
