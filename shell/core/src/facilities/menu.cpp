// Facility "menu": menus and items a page builds, pops up in its window or
// installs as a menu bar. A chosen entry runs its predefined action, if any,
// flips a check item, and is told to the page as the event "menu" with
// {"id": <item id>}.
#include <fmt/format.h>

#include <array>

#include "app_core.hpp"
#include "core_facilities.hpp"
#include "menu_model.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::menu;
using Json = nlohmann::ordered_json;
using Node = MenuNode;

// One action a Predefined item may name: `name` is what the page passes as "item", and `text` is
// the label used when the page gives none. Entries with an empty script and no window action, such
// as separator, do nothing when chosen except send the event.
struct Predefined {
  std::string_view name;
  std::string_view text;
  std::string_view script;  // run in the page; empty: a window action or nothing
};
// Adding an entry means growing the array size, extending the list of names in make_node's refusal
// text, and, for a window action, adding a name check in menu_entry_chosen.
constexpr std::array<Predefined, 10> kPredefined{{
    {"separator", "", ""},
    {"cut", "Cut", "document.execCommand('cut')"},
    {"copy", "Copy", "document.execCommand('copy')"},
    {"paste", "Paste", "document.execCommand('paste')"},
    {"selectAll", "Select All", "document.execCommand('selectAll')"},
    {"undo", "Undo", "document.execCommand('undo')"},
    {"redo", "Redo", "document.execCommand('redo')"},
    {"minimize", "Minimize", ""},
    {"maximize", "Maximize", ""},
    {"closeWindow", "Close Window", ""},
}};

// Linear, case-sensitive scan. The returned pointer points into the static table, so it stays
// valid for the whole program. Unknown names give nullptr.
const Predefined* find_predefined(std::string_view name) {
  for (const auto& p : kPredefined)
    if (p.name == name) return &p;
  return nullptr;
}

// Only Menu and Submenu nodes hold children. Every operation that lists, inserts or removes
// children checks this first.
bool is_container(const Node& node) { return node.kind == Node::Kind::menu || node.kind == Node::Kind::submenu; }

// The rid must be an integer from 1 to 0xFFFFFFFF. It is looked up only among the calling window's
// resources of the menu kind, so a rid from another window or an image rid fails with the resource
// store's error.
Result<std::shared_ptr<Node>> node_arg(const CommandRequest& request, const OperationArgs& args, std::string_view key) {
  auto rid = rid_arg(args, key);
  if (!rid) return fail(rid.error());
  return request.app.core()->resources.get_as<Node>(request.window.label(), *rid, kMenuKind);
}

// The answer shape for one node, used by create, create_default, remove_at, items and get.
Json item_json(const Node& node) {
  return Json{{"rid", node.rid}, {"id", node.id}, {"kind", std::string(menu_kind_name(node.kind))}};
}

// Declared here because menu_entry_chosen, outside this namespace, calls it before its definition.
void refresh_menu_bars(AppCore& core);

}  // namespace

// Runs from the native callbacks of popups and menu bars. The core is held weakly, so a callback
// that outlives the core returns at once.
void menu_entry_chosen(const std::weak_ptr<AppCore>& weak, const std::string& window,
                       const std::shared_ptr<MenuNode>& menu, const std::string& id) {
  auto core = weak.lock();
  if (!core) return;
  // The id is looked up again in the current tree. If the item was removed after the menu was
  // shown, or the window is gone or destroyed, the choice is dropped and no event is sent.
  auto slot = core->find_window(window);
  auto node = find_menu_item(*menu, id);
  if (!slot || !node || slot->destroyed.load()) return;
  // The check flips before the event is sent, so a page that reads is_checked in its handler sees
  // the new state. Installed menu bars are rebuilt to show the new mark. A popup is not rebuilt.
  if (node->kind == Node::Kind::check) {
    node->checked = !node->checked;
    refresh_menu_bars(*core);
  }
  // Scripted actions run in the page, and window actions are matched by name. Their results are
  // ignored, so a failing action still lets the event go out.
  if (node->kind == Node::Kind::predefined) {
    if (const auto* p = find_predefined(node->predefined)) {
      if (!p->script.empty()) (void)slot->native->eval(std::string(p->script));
      if (p->name == "minimize") (void)slot->native->minimize();
      if (p->name == "maximize") (void)slot->native->maximize();
      if (p->name == "closeWindow") (void)Window(slot).close();
    }
  }
  // The event is sent last, for every kind, after any action above, including closeWindow.
  core->emit_to(slot, "menu", nlohmann::json{{"id", id}});
}

namespace {

// Shows the installed menu bars again after a change.
void refresh_menu_bars(AppCore& core) {
  // The slots are copied under windows_mutex and the lock is released before the native
  // set_menu_bar calls below.
  std::vector<std::shared_ptr<WindowSlot>> slots;
  {
    std::scoped_lock lock(core.windows_mutex);
    for (const auto& [label, slot] : core.windows) slots.push_back(slot);
  }
  // The callbacks capture the core weakly, so an installed bar does not keep the core alive.
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  for (const auto& slot : slots) {
    // A window's own bar wins over the app bar. A window with neither is skipped, and whatever bar
    // it already shows is left alone.
    auto it = core.menu_bars.by_window.find(slot->label);
    auto menu = it != core.menu_bars.by_window.end() ? it->second : core.menu_bars.app;
    if (!menu) continue;
    (void)slot->native->set_menu_bar(menu_entries(*menu), [weak, label = slot->label, menu](const std::string& id) {
      menu_entry_chosen(weak, label, menu, id);
    });
  }
}

// Builds a node from the creation options; `items` are rids of existing nodes.
Result<std::shared_ptr<Node>> make_node(const CommandRequest& request, const OperationArgs& args) {
  // Kind names are matched exactly through menu_kind_from_name. "menuitem" is refused, while a
  // missing "kind" means MenuItem.
  auto kind_name = args.string_or("kind", "MenuItem");
  if (!kind_name) return fail(kind_name.error());
  auto kind = menu_kind_from_name(*kind_name);
  if (!kind) return fail(args.invalid("kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
  auto node = std::make_shared<Node>();
  node->kind = *kind;
  // An empty id is left as is here; create replaces it with the rid.
  auto id = args.string_or("id", "");
  if (!id) return fail(id.error());
  node->id = *id;
  auto text = args.text_or("text", "", kMaxLabelBytes);
  if (!text) return fail(text.error());
  node->text = *text;
  auto enabled = args.boolean_or("enabled", true);
  if (!enabled) return fail(enabled.error());
  node->enabled = *enabled;
  auto checked = args.boolean_or("checked", false);
  if (!checked) return fail(checked.error());
  // Only Check items keep a checked state. For example, kind MenuItem with checked true is stored
  // as false, without an error.
  node->checked = *kind == Node::Kind::check && *checked;
  // "accelerator" is optional, but when present it must be a non-empty string.
  if (args.has("accelerator")) {
    auto accelerator = args.non_empty_string("accelerator");
    if (!accelerator) return fail(accelerator.error());
    node->accelerator = *accelerator;
  }
  // The icon must be an image resource of the same window. The node keeps the Image object itself
  // rather than its rid.
  if (args.has("icon")) {
    auto rid = rid_arg(args, "icon");
    if (!rid) return fail(rid.error());
    auto image = page_image(request, *rid);
    if (!image) return fail(image.error());
    node->icon = *image;
  }
  // A Predefined item requires "item" to be one of the table's names. The table text fills in only
  // when no text was given; for example, "copy" with no text gets "Copy".
  if (*kind == Node::Kind::predefined) {
    auto item = args.string("item");
    if (!item) return fail(item.error());
    const auto* p = find_predefined(*item);
    if (!p)
      return fail(args.invalid("item",
                               "one of separator, cut, copy, paste, selectAll, undo, redo, minimize, "
                               "maximize, closeWindow"));
    node->predefined = std::string(p->name);
    if (node->text.empty()) node->text = std::string(p->text);
  }
  return node;
}

// Puts the items named in "items" into `menu` at `position` (end when nullopt).
Status add_items(const CommandRequest& request, const OperationArgs& args, const std::shared_ptr<Node>& menu,
                 std::optional<std::size_t> position) {
  // Every entry is checked before any is attached. A failure anywhere therefore leaves the menu
  // and all listed items unchanged.
  if (!is_container(*menu)) return fail(fmt::format("Resource {} is not a menu or submenu", menu->rid));
  auto list = args.array("items");
  if (!list) return fail(list.error());
  std::vector<std::shared_ptr<Node>> items;
  for (const auto& value : **list) {
    // Each entry must be an integer rid from 1 to 0xFFFFFFFF; a float or a string fails the whole
    // call.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 0xFFFFFFFF)
      return fail(args.invalid("items", "an array of menu item ids (rid)"));
    auto item = request.app.core()->resources.get_as<Node>(
        request.window.label(), static_cast<PageResources::Rid>(value.get<std::int64_t>()), kMenuKind);
    if (!item) return fail(item.error());
    // A top-level Menu cannot be nested, though Submenus can.
    if ((*item)->kind == Node::Kind::menu) return fail(fmt::format("Resource {} is a menu, not an item", (*item)->rid));
    // Each item may have one parent. An item that already has one is refused, and so is an item
    // listed twice in one call; for example, items [5, 5] fail on the second 5 even though 5 has
    // no parent yet.
    if (!(*item)->parent.expired() || std::ranges::find(items, *item) != items.end())
      return fail(fmt::format("Menu item {} is in a menu already; remove it there first", (*item)->rid));
    // This walks from the target menu up its parent chain. If the item is the menu or any of its
    // ancestors, inserting it would form a cycle, and menu_entries and find_menu_item would
    // recurse without end. For example, putting submenu A into its child B visits B, then A, and
    // stops.
    for (auto up = menu; up; up = up->parent.lock())
      if (up == *item) return fail(fmt::format("Menu item {} cannot be put into itself", (*item)->rid));
    items.push_back(*item);
  }
  // Callers bound the position: insert allows 0 to size, and prepend passes 0. add_items does not
  // check it itself.
  auto at = position ? menu->items.begin() + static_cast<std::ptrdiff_t>(*position) : menu->items.end();
  // Parents are weak and children are held strongly through `items`, so the tree owns downward
  // only.
  for (const auto& item : items) item->parent = menu;
  menu->items.insert(at, items.begin(), items.end());
  return {};
}

// A body on the node in "rid": `act` answers the value or an error.
template <class Act>
OperationBody on_node(Act act) {
  // After any successful act, menu bars are rebuilt, even for read-only operations such as items,
  // get or text. A failing act rejects without a refresh.
  return [act](CommandRequest& request) {
    OperationArgs args(request);
    auto node = node_arg(request, args, "rid");
    if (!node) return request.resolver.reject(node.error());
    Result<Json> answer = act(request, args, *node);
    if (!answer) return request.resolver.reject(answer.error());
    refresh_menu_bars(*request.app.core());
    request.resolver.resolve(*answer);
  };
}

// A Menu has none of the item properties. A separator has no text, but it has an enabled flag. The
// null Json only signals success to the caller.
Result<Json> require_item(const Node& node, bool with_text) {
  if (node.kind == Node::Kind::menu || (with_text && node.predefined == "separator"))
    return fail(fmt::format("Resource {} has no such property", node.rid));
  return Json(nullptr);
}

// Only a top-level Menu can become a bar. A named window must exist at the time of the call. The
// node is only recorded here; on_node's refresh then installs it.
Result<Json> set_as_bar(CommandRequest& request, const std::shared_ptr<Node>& node, std::optional<std::string> window) {
  if (node->kind != Node::Kind::menu) return fail(fmt::format("Resource {} is not a menu", node->rid));
  auto core = request.app.core();
  if (window) {
    auto slot = core->find_window(*window);
    if (!slot) return fail("Window " + *window + " not found");
    core->menu_bars.by_window[*window] = node;
  } else {
    core->menu_bars.app = node;
  }
  return Json(nullptr);
}

}  // namespace

OperationTable menu_operations() {
  OperationTable table;
  // Each node is counted as 256 bytes in the resource store, whatever it holds.
  table.add(op::create, [](CommandRequest& request) {
    OperationArgs args(request);
    auto node = make_node(request, args);
    if (!node) return request.resolver.reject(node.error());
    auto core = request.app.core();
    auto rid = core->resources.add(request.window.label(), kMenuKind, *node, 256);
    if (!rid) return request.resolver.reject(rid.error());
    (*node)->rid = *rid;
    if ((*node)->id.empty()) (*node)->id = std::to_string(*rid);
    if (args.has("items")) {
      // If the items fail, the new node's resource is closed so no half-built menu stays behind.
      // No listed item was attached, because add_items attaches only after every check passes.
      if (auto added = add_items(request, args, *node, std::nullopt); !added) {
        (void)core->resources.close(request.window.label(), *rid);
        return request.resolver.reject(added.error());
      }
    }
    request.resolver.resolve(item_json(**node));
  });
  table.add(op::create_default, [](CommandRequest& request) {
    // An Edit menu with the editing actions and a Window menu.
    auto core = request.app.core();
    const auto window = request.window.label();
    // Each node becomes a resource of the calling window with a rid-based id, like nodes from
    // create.
    auto make = [&](Node::Kind kind, std::string text, std::string predefined) -> Result<std::shared_ptr<Node>> {
      auto node = std::make_shared<Node>();
      node->kind = kind;
      node->predefined = std::move(predefined);
      const auto* p = find_predefined(node->predefined);
      // Predefined items take the table text. Submenus keep the title passed in, and the Menu
      // itself has empty text.
      node->text = text.empty() && p ? std::string(p->text) : std::move(text);
      auto rid = core->resources.add(window, kMenuKind, node, 256);
      if (!rid) return fail(rid.error());
      node->rid = *rid;
      node->id = std::to_string(*rid);
      return node;
    };
    auto menu = make(Node::Kind::menu, "", "");
    if (!menu) return request.resolver.reject(menu.error());
    // Both rows must hold six names. The Window row is padded with empty names, which the loop
    // skips.
    const std::array<std::pair<std::string_view, std::array<std::string_view, 6>>, 2> layout{{
        {"Edit", {"undo", "redo", "separator", "cut", "copy", "paste"}},
        {"Window", {"minimize", "maximize", "separator", "closeWindow", "", ""}},
    }};
    for (const auto& [title, items] : layout) {
      auto sub = make(Node::Kind::submenu, std::string(title), "");
      if (!sub) return request.resolver.reject(sub.error());
      (*sub)->parent = *menu;
      (*menu)->items.push_back(*sub);
      for (auto name : items) {
        if (name.empty()) continue;
        auto item = make(Node::Kind::predefined, "", std::string(name));
        if (!item) return request.resolver.reject(item.error());
        (*item)->parent = *sub;
        (*sub)->items.push_back(*item);
      }
    }
    request.resolver.resolve(item_json(**menu));
  });
  table.add(op::append, on_node([](CommandRequest& request, const OperationArgs& args,
                                   const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto s = add_items(request, args, n, std::nullopt); !s) return fail(s.error());
              return Json(nullptr);
            }));
  table.add(op::prepend, on_node([](CommandRequest& request, const OperationArgs& args,
                                    const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto s = add_items(request, args, n, 0); !s) return fail(s.error());
              return Json(nullptr);
            }));
  table.add(op::insert, on_node([](CommandRequest& request, const OperationArgs& args,
                                   const std::shared_ptr<Node>& n) -> Result<Json> {
              // The position may equal the item count, which appends; for example, with 3 items,
              // position 3 goes to the end.
              auto position = args.integer("position", 0, static_cast<std::int64_t>(n->items.size()));
              if (!position) return fail(position.error());
              if (auto s = add_items(request, args, n, static_cast<std::size_t>(*position)); !s) return fail(s.error());
              return Json(nullptr);
            }));
  table.add(op::remove, on_node([](CommandRequest& request, const OperationArgs& args,
                                   const std::shared_ptr<Node>& n) -> Result<Json> {
              // Only a direct child is found, not one deeper in the tree. Clearing its parent lets
              // it be added elsewhere. The item stays a resource of the page.
              auto item = node_arg(request, args, "item");
              if (!item) return fail(item.error());
              const auto it = std::ranges::find(n->items, *item);
              if (it == n->items.end())
                return fail(fmt::format("Menu item {} is not in menu {}", (*item)->rid, n->rid));
              (*it)->parent.reset();
              n->items.erase(it);
              return Json(nullptr);
            }));
  table.add(op::remove_at,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              // The empty check comes first because with no items the upper bound would be -1, and
              // the range check would fail with a less helpful message.
              if (!is_container(*n)) return fail(fmt::format("Resource {} is not a menu or submenu", n->rid));
              if (n->items.empty()) return fail(fmt::format("Menu {} has no items", n->rid));
              auto position = args.integer("position", 0, static_cast<std::int64_t>(n->items.size()) - 1);
              if (!position) return fail(position.error());
              auto removed = n->items[static_cast<std::size_t>(*position)];
              removed->parent.reset();
              n->items.erase(n->items.begin() + *position);
              return item_json(*removed);
            }));
  table.add(op::items,
            on_node([](CommandRequest&, const OperationArgs&, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (!is_container(*n)) return fail(fmt::format("Resource {} is not a menu or submenu", n->rid));
              Json out = Json::array();
              for (const auto& item : n->items) out.push_back(item_json(*item));
              return out;
            }));
  table.add(op::get,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              // Searches the node's whole subtree depth-first, but not the node itself. A missing
              // id answers null rather than an error.
              auto id = args.string("id");
              if (!id) return fail(id.error());
              auto found = find_menu_item(*n, *id);
              return found ? item_json(*found) : Json(nullptr);
            }));
  table.add(
      op::popup,
      on_node([](CommandRequest& request, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
        if (!is_container(*n)) return fail(fmt::format("Resource {} is not a menu or submenu", n->rid));
        // The window defaults to the caller's. "at" is optional; when absent, no position is
        // passed to the native popup.
        auto label = args.string_or("window", request.window.label());
        if (!label) return fail(label.error());
        auto core = request.app.core();
        auto slot = core->find_window(*label);
        if (!slot) return fail("Window " + *label + " not found");
        std::optional<PhysicalPosition> at;
        if (args.has("at")) {
          const auto* point = args.find("at");
          if (!point->is_object() || !point->contains("x") || !point->contains("y") ||
              !(*point)["x"].is_number_integer() || !(*point)["y"].is_number_integer())
            return fail(args.invalid("at", "an object {x, y} of integers"));
          at = PhysicalPosition{(*point)["x"].get<std::int32_t>(), (*point)["y"].get<std::int32_t>()};
        }
        std::weak_ptr<AppCore> weak = core;
        // The choice is routed through menu_entry_chosen with this node as the root, so only items
        // under it can be found.
        auto shown = slot->native->popup_menu(menu_entries(*n), at, [weak, label = *label, n](const std::string& id) {
          menu_entry_chosen(weak, label, n, id);
        });
        if (!shown) return fail(shown.error());
        return Json(nullptr);
      }));
  // No return type is written, so the lambda returns set_as_bar's Result<Json>.
  table.add(op::set_as_app_menu,
            on_node([](CommandRequest& request, const OperationArgs&, const std::shared_ptr<Node>& n) {
              return set_as_bar(request, n, std::nullopt);
            }));
  table.add(op::set_as_window_menu, on_node([](CommandRequest& request, const OperationArgs& args,
                                               const std::shared_ptr<Node>& n) -> Result<Json> {
              // Without "window", the bar goes to the calling window.
              auto label = args.string_or("window", request.window.label());
              if (!label) return fail(label.error());
              return set_as_bar(request, n, *label);
            }));
  table.add(op::text,
            on_node([](CommandRequest&, const OperationArgs&, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto ok = require_item(*n, true); !ok) return ok;
              return Json(n->text);
            }));
  table.add(op::set_text,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto ok = require_item(*n, true); !ok) return ok;
              auto text = args.text("text", kMaxLabelBytes);
              if (!text) return fail(text.error());
              n->text = *text;
              return Json(nullptr);
            }));
  table.add(op::is_enabled,
            on_node([](CommandRequest&, const OperationArgs&, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto ok = require_item(*n, false); !ok) return ok;
              return Json(n->enabled);
            }));
  table.add(op::set_enabled,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (auto ok = require_item(*n, false); !ok) return ok;
              auto enabled = args.boolean("enabled");
              if (!enabled) return fail(enabled.error());
              n->enabled = *enabled;
              return Json(nullptr);
            }));
  table.add(op::set_accelerator,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              // Only MenuItem, Check and Icon items take accelerators. Calling without
              // "accelerator" clears it.
              if (n->kind == Node::Kind::menu || n->kind == Node::Kind::submenu || n->kind == Node::Kind::predefined)
                return fail(fmt::format("Resource {} takes no accelerator", n->rid));
              if (!args.has("accelerator")) {
                n->accelerator.reset();
                return Json(nullptr);
              }
              auto accelerator = args.non_empty_string("accelerator");
              if (!accelerator) return fail(accelerator.error());
              n->accelerator = *accelerator;
              return Json(nullptr);
            }));
  table.add(op::is_checked,
            on_node([](CommandRequest&, const OperationArgs&, const std::shared_ptr<Node>& n) -> Result<Json> {
              if (n->kind != Node::Kind::check) return fail(fmt::format("Resource {} is not a check item", n->rid));
              return Json(n->checked);
            }));
  table.add(op::set_checked,
            on_node([](CommandRequest&, const OperationArgs& args, const std::shared_ptr<Node>& n) -> Result<Json> {
              // Setting the state directly sends no "menu" event, unlike a click, which flips it
              // in menu_entry_chosen.
              if (n->kind != Node::Kind::check) return fail(fmt::format("Resource {} is not a check item", n->rid));
              auto checked = args.boolean("checked");
              if (!checked) return fail(checked.error());
              n->checked = *checked;
              return Json(nullptr);
            }));
  table.add(op::set_icon, on_node([](CommandRequest& request, const OperationArgs& args,
                                     const std::shared_ptr<Node>& n) -> Result<Json> {
              // Only Icon items take this. Calling without "icon" clears the icon.
              if (n->kind != Node::Kind::icon) return fail(fmt::format("Resource {} is not an icon item", n->rid));
              if (!args.has("icon")) {
                n->icon.reset();
                return Json(nullptr);
              }
              auto rid = rid_arg(args, "icon");
              if (!rid) return fail(rid.error());
              auto image = page_image(request, *rid);
              if (!image) return fail(image.error());
              n->icon = *image;
              return Json(nullptr);
            }));
  // These two always reject, with the reason in the text, so pages get an answer rather than an
  // unknown command.
  table.add(op::set_as_macos_window_menu, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(request.command, "only macOS has an application-wide Window menu"));
  });
  table.add(op::set_as_macos_help_menu, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(request.command, "only macOS has an application-wide Help menu"));
  });
  return table;
}

}  // namespace shell::detail
