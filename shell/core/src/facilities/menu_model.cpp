/*
 * Maps menu kinds to and from the names pages use, turns a page-built MenuNode tree into the
 * MenuEntry tree given to native menus, and finds items by id. None of these functions changes a
 * node.
 */
#include "menu_model.hpp"

#include <array>
#include <utility>

namespace shell::detail {
namespace {

// Both lookups scan this table, and names match case-sensitively. A kind missing from the table
// gets an empty name.
constexpr std::array<std::pair<MenuNode::Kind, std::string_view>, 6> kKindNames{{
    {MenuNode::Kind::menu, "Menu"},
    {MenuNode::Kind::submenu, "Submenu"},
    {MenuNode::Kind::item, "MenuItem"},
    {MenuNode::Kind::check, "Check"},
    {MenuNode::Kind::icon, "Icon"},
    {MenuNode::Kind::predefined, "Predefined"},
}};

}  // namespace

std::string_view menu_kind_name(MenuNode::Kind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "";
}

std::optional<MenuNode::Kind> menu_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

// Converts the children of `menu`, not the node itself, recursing into Submenus. A Predefined
// separator becomes a separator entry, and other Predefined items become plain items. The icon
// pointer shares ownership of the Image, so the pixels are not copied.
std::vector<MenuEntry> menu_entries(const MenuNode& menu) {
  std::vector<MenuEntry> out;
  for (const auto& node : menu.items) {
    MenuEntry e;
    e.id = node->id;
    e.text = node->text;
    e.enabled = node->enabled;
    e.checked = node->checked;
    e.accelerator = node->accelerator;
    switch (node->kind) {
      case MenuNode::Kind::submenu:
        e.kind = MenuEntry::Kind::submenu;
        e.items = menu_entries(*node);
        break;
      case MenuNode::Kind::check:
        e.kind = MenuEntry::Kind::check;
        break;
      case MenuNode::Kind::predefined:
        e.kind = node->predefined == "separator" ? MenuEntry::Kind::separator : MenuEntry::Kind::item;
        break;
      default:
        e.kind = MenuEntry::Kind::item;
    }
    if (node->icon) {
      e.icon_width = node->icon->width;
      e.icon_height = node->icon->height;
      e.icon_rgba = std::shared_ptr<const std::vector<std::uint8_t>>(node->icon, &node->icon->rgba);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Depth-first in tree order, and the first match wins. The root itself is never compared.
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id) {
  for (const auto& node : menu.items) {
    if (node->id == id) return node;
    if (auto below = find_menu_item(*node, id)) return below;
  }
  return nullptr;
}

}  // namespace shell::detail
