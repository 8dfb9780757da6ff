// Facility "tray": tray icons a page makes, through the back end's tray
// layer (AppIndicator on Linux). They are resources of the page and never
// the program's own tray icon: each gets a native id of its own, and
// get-by-id finds only the calling page's icons.
#include <fmt/format.h>

#include "app_core.hpp"
#include "core_facilities.hpp"
#include "menu_model.hpp"
#include "page_path.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::tray;
using Json = nlohmann::ordered_json;
// The kind the resource table checks, so passing a tray's rid where a menu or image is expected is
// refused.
constexpr std::string_view kTrayKind = "tray";

// The object stored as the page's tray resource. It holds the tray's rid, its page-facing id
// (chosen by the page or the rid's text), the native icon, and the menu whose choices are routed
// to the page.
struct PageTray {
  PageResources::Rid rid = 0;
  std::string id;
  std::shared_ptr<TrayIcon> native;
  std::shared_ptr<MenuNode> menu;
  // Runs once the last owner drops the tray, for example after `resources.close` or `close_all`.
  // The click callback holds only a weak reference, so it never keeps a removed icon on screen.
  ~PageTray() {
    if (native) (void)native->set_visible(false);
  }
};

// A page tray's menu: entries of submenus follow inline as "Submenu › Entry".
void flatten(const std::vector<MenuEntry>& entries, const std::string& prefix, std::vector<TrayMenuItem>& out) {
  // Recursive: a "File" submenu holding "Open" and a "Recent" submenu with "a" gives "File › Open"
  // and "File › Recent › a". A submenu entry adds no row of its own. Each row keeps its entry's
  // id, so a click can be matched in the menu model.
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::submenu) {
      flatten(e.items, prefix + e.text + " \u203a ", out);
      continue;
    }
    TrayMenuItem item;
    item.separator = e.kind == MenuEntry::Kind::separator;
    item.id = e.id;
    item.text = prefix + e.text;
    item.enabled = e.enabled;
    out.push_back(std::move(item));
  }
}

std::vector<TrayMenuItem> tray_menu(const std::shared_ptr<MenuNode>& menu) {
  std::vector<TrayMenuItem> out;
  // A null menu gives an empty list, which is how a tray's menu is cleared.
  if (menu) flatten(menu_entries(*menu), "", out);
  return out;
}

Result<std::shared_ptr<MenuNode>> menu_arg(const CommandRequest& request, const OperationArgs& args) {
  auto rid = rid_arg(args, "menu");
  if (!rid) return fail(rid.error());
  auto node = request.app.core()->resources.get_as<MenuNode>(request.window.label(), *rid, kMenuKind);
  if (!node) return fail(node.error());
  // Menus and their items share the "menu" resource kind, so the node's own kind decides. An
  // item's rid gets "Resource N is not a menu".
  if ((*node)->kind != MenuNode::Kind::menu && (*node)->kind != MenuNode::Kind::submenu)
    return fail(fmt::format("Resource {} is not a menu", *rid));
  return node;
}

// A body on the page tray in "rid".
template <class Act>
OperationBody on_tray(Act act) {
  // Looks up the calling window's tray by "rid", runs `act` on it, and resolves null on success or
  // rejects with `act`'s error.
  return [act](CommandRequest& request) {
    OperationArgs args(request);
    auto rid = rid_arg(args, "rid");
    if (!rid) return request.resolver.reject(rid.error());
    auto tray = request.app.core()->resources.get_as<PageTray>(request.window.label(), *rid, kTrayKind);
    if (!tray) return request.resolver.reject(tray.error());
    Status done = act(request, args, **tray);
    if (!done) return request.resolver.reject(done.error());
    request.resolver.resolve(nullptr);
  };
}

// Walks only the calling window's trays, so page ids need to be unique only within one page.
std::shared_ptr<PageTray> find_tray(const CommandRequest& request, std::string_view id) {
  for (const auto& [rid, object] : request.app.core()->resources.all_of(request.window.label(), kTrayKind)) {
    auto tray = std::static_pointer_cast<PageTray>(object);
    if (tray->id == id) return tray;
  }
  return nullptr;
}

// Answers once the tray has the icon: preparing a large one for the tray
// host takes a while, which the back end spends off the main thread.
void apply_icon(CommandRequest& request) {
  // Without "icon" the icon is cleared with a 0×0 empty image and the answer is immediate.
  // Otherwise the resolver is moved into the back end's completion callback and answers from
  // there.
  OperationArgs args(request);
  auto rid = rid_arg(args, "rid");
  if (!rid) return request.resolver.reject(rid.error());
  auto tray = request.app.core()->resources.get_as<PageTray>(request.window.label(), *rid, kTrayKind);
  if (!tray) return request.resolver.reject(tray.error());
  if (!args.has("icon")) {
    Status cleared = (*tray)->native->set_icon(0, 0, {});
    if (!cleared) return request.resolver.reject(cleared.error());
    return request.resolver.resolve(nullptr);
  }
  auto icon = rid_arg(args, "icon");
  if (!icon) return request.resolver.reject(icon.error());
  auto image = page_image(request, *icon);
  if (!image) return request.resolver.reject(image.error());
  (*tray)->native->set_icon_async((*image)->width, (*image)->height, (*image)->rgba,
                                  [resolver = request.resolver](Status done) mutable {
                                    if (!done) return resolver.reject(done.error());
                                    resolver.resolve(nullptr);
                                  });
}

Status apply_menu(const CommandRequest& request, const OperationArgs& args, PageTray& tray) {
  std::shared_ptr<MenuNode> menu;
  // A missing "menu" argument clears the menu: the null menu flattens to an empty list.
  if (args.has("menu")) {
    auto found = menu_arg(request, args);
    if (!found) return fail(found.error());
    menu = *found;
  }
  // The model is stored before the native menu is set, and the click callback reads `tray.menu`
  // when a click happens, so choices are matched against this menu.
  tray.menu = menu;
  return tray.native->set_menu(tray_menu(menu));
}

}  // namespace

OperationTable tray_operations() {
  OperationTable table;
  table.add(op::create, [](CommandRequest& request) {
    OperationArgs args(request);
    auto core = request.app.core();
    auto id = args.string_or("id", "");
    if (!id) return request.resolver.reject(id.error());
    // Uniqueness is checked only for an id the page chose. An empty id becomes the rid's text
    // further down.
    if (!id->empty() && find_tray(request, *id))
      return request.resolver.reject(fmt::format("A tray icon with id {} exists already", *id));
    auto tooltip = args.text_or("tooltip", "", kMaxTooltipBytes);
    if (!tooltip) return request.resolver.reject(tooltip.error());
    auto title = args.text_or("title", "", kMaxLabelBytes);
    if (!title) return request.resolver.reject(title.error());
    std::shared_ptr<MenuNode> menu;
    if (args.has("menu")) {
      auto found = menu_arg(request, args);
      if (!found) return request.resolver.reject(found.error());
      menu = *found;
    }
    std::shared_ptr<Image> icon;
    if (args.has("icon")) {
      auto rid = rid_arg(args, "icon");
      if (!rid) return request.resolver.reject(rid.error());
      auto image = page_image(request, *rid);
      if (!image) return request.resolver.reject(image.error());
      icon = *image;
    }
    auto tray = std::make_shared<PageTray>();
    // Each tray is charged 1024 bytes against the page's byte budget, and the resource table's
    // per-page count cap applies. The resource is added before the native icon exists so the rid
    // can go into the native id.
    auto rid = core->resources.add(request.window.label(), kTrayKind, tray, 1024);
    if (!rid) return request.resolver.reject(rid.error());
    tray->rid = *rid;
    // Example: with no id given and rid 7, the tray's id is "7".
    tray->id = id->empty() ? std::to_string(*rid) : *id;
    tray->menu = menu;
    TraySpec spec;
    // A native id of its own: the program's tray icon is never reached.
    spec.id = fmt::format("{}-page-tray-{}", core->app_context.identity.identifier, *rid);
    spec.tooltip = *tooltip;
    spec.menu = tray_menu(menu);
    spec.caller_owns = true;
    std::weak_ptr<AppCore> weak = core;
    std::weak_ptr<PageTray> weak_tray = tray;
    // The callback captures weak references, so the back end holding it keeps neither the core nor
    // the tray alive. After the tray is closed, the lock fails and the click is dropped.
    spec.on_menu_item = [weak, weak_tray, window = request.window.label()](const std::string& item) {
      auto t = weak_tray.lock();
      if (t && t->menu) menu_entry_chosen(weak, window, t->menu, item);
    };
    auto native = core->window_backend->create_tray(std::move(spec));
    // Releases the resource just added, so a failed create leaves the page's count and bytes as
    // before.
    if (!native) {
      (void)core->resources.close(request.window.label(), *rid);
      return request.resolver.reject(native.error());
    }
    tray->native = *native;
    // A title that fails to apply does not fail the create.
    if (!title->empty()) (void)tray->native->set_title(*title);
    Json made{{"rid", tray->rid}, {"id", tray->id}};
    // With no icon, answers {"rid", "id"} right away. Otherwise the answer waits for the icon
    // below.
    if (!icon) return request.resolver.resolve(std::move(made));
    // The icon follows off the main thread; a tray whose icon failed is taken back.
    tray->native->set_icon_async(icon->width, icon->height, icon->rgba,
                                 [weak, window = request.window.label(), rid = *rid, resolver = request.resolver,
                                  made = std::move(made)](Status done) mutable {
                                   // On failure the resource is closed, which drops the tray and,
                                   // once no other holder remains, hides its native icon. The lock
                                   // on the weak core skips this when the core is already gone.
                                   if (done) return resolver.resolve(std::move(made));
                                   if (auto owner = weak.lock()) (void)owner->resources.close(window, rid);
                                   resolver.reject(done.error());
                                 });
  });
  table.add(op::get_by_id, [](CommandRequest& request) {
    OperationArgs args(request);
    auto id = args.non_empty_string("id");
    if (!id) return request.resolver.reject(id.error());
    auto tray = find_tray(request, *id);
    // Answers the tray's rid, or null when the calling page has no tray with that id.
    request.resolver.resolve(tray ? Json(tray->rid) : Json(nullptr));
  });
  table.add(op::remove_by_id, [](CommandRequest& request) {
    OperationArgs args(request);
    auto id = args.non_empty_string("id");
    if (!id) return request.resolver.reject(id.error());
    auto tray = find_tray(request, *id);
    if (!tray) return request.resolver.reject(fmt::format("Tray icon {} not found", *id));
    (void)request.app.core()->resources.close(request.window.label(), tray->rid);
    request.resolver.resolve(nullptr);
  });
  table.add(op::set_icon, apply_icon);
  // The icon is set; template images exist only on macOS, so the flag changes nothing.
  table.add(op::set_icon_with_template, apply_icon);
  table.add(op::set_menu, on_tray([](CommandRequest& request, const OperationArgs& args, PageTray& tray) {
              return apply_menu(request, args, tray);
            }));
  table.add(op::set_tooltip, on_tray([](CommandRequest&, const OperationArgs& args, PageTray& tray) -> Status {
              auto text = args.text_or("tooltip", "", kMaxTooltipBytes);
              if (!text) return fail(text.error());
              return tray.native->set_tooltip(*text);
            }));
  table.add(op::set_title, on_tray([](CommandRequest&, const OperationArgs& args, PageTray& tray) -> Status {
              auto text = args.text_or("title", "", kMaxLabelBytes);
              if (!text) return fail(text.error());
              return tray.native->set_title(*text);
            }));
  table.add(op::set_visible, on_tray([](CommandRequest&, const OperationArgs& args, PageTray& tray) -> Status {
              auto visible = args.boolean("visible");
              if (!visible) return fail(visible.error());
              return tray.native->set_visible(*visible);
            }));
  // The path is only checked through `admit_page_path`, and its refusal is returned unchanged.
  table.add(op::set_temp_dir, on_tray([](CommandRequest& request, const OperationArgs& args, PageTray&) -> Status {
              auto path = args.non_empty_string("path");
              if (!path) return fail(path.error());
              if (auto admitted = admit_page_path(request, *path); !admitted) return fail(admitted.error());
              // The icon files go to the program's private tray folder either way.
              return {};
            }));
  // Only true is accepted. False is refused with the reason given.
  table.add(op::set_menu_on_left_click, on_tray([](CommandRequest&, const OperationArgs& args, PageTray&) -> Status {
              auto on_left = args.boolean("onLeftClick");
              if (!on_left) return fail(on_left.error());
              if (!*on_left)
                return fail("The tray host opens the menu on every click; a left click cannot be kept from it");
              return {};
            }));
  // Refused in every case, with the explanation built by `no_meaning_text`.
  table.add(op::set_icon_as_template, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(request.command, "template images exist only on macOS"));
  });
  return table;
}

}  // namespace shell::detail
