#pragma once
// Menus a page builds (menu facility) and shows as a context menu, a window's
// menu bar or a page-made tray icon's menu. Every menu and item is a resource
// of the page; an item sits in at most one menu at a time, so a menu can
// neither contain itself nor grow by sharing.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image.hpp"
#include "page_resources.hpp"
#include "shell/backend.hpp"

namespace shell::detail {

inline constexpr std::string_view kMenuKind = "menu";

struct MenuNode {
  enum class Kind { menu, submenu, item, check, icon, predefined };
  Kind kind = Kind::item;
  PageResources::Rid rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::shared_ptr<Image> icon;
  std::string predefined;  // the action of a predefined item, e.g. "copy"
  std::vector<std::shared_ptr<MenuNode>> items;
  std::weak_ptr<MenuNode> parent;
};

// The kind's name as pages write it ("MenuItem"), and back.
std::string_view menu_kind_name(MenuNode::Kind kind);
std::optional<MenuNode::Kind> menu_kind_from_name(std::string_view name);

// The entries the back end shows for the items of `menu`.
std::vector<MenuEntry> menu_entries(const MenuNode& menu);
// The node with `id` below `menu` (any depth), or null.
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id);

struct AppCore;
// What choosing the entry `id` of `menu`, shown for `window`'s page, does:
// runs a predefined action, flips a check item, and emits "menu" {"id"} to
// the page. Main thread.
void menu_entry_chosen(const std::weak_ptr<AppCore>& core, const std::string& window,
                       const std::shared_ptr<MenuNode>& menu, const std::string& id);

// Menu bars installed by pages: per window, and the one for every window.
struct MenuBars {
  std::map<std::string, std::shared_ptr<MenuNode>, std::less<>> by_window;
  std::shared_ptr<MenuNode> app;
};

}  // namespace shell::detail
