#include "context_menu.hpp"

#include <algorithm>
#include <array>

#include "shell/boundary_guard.hpp"

namespace shell::gtk::detail {
namespace {

constexpr std::array kDeadActions{
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,  WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

bool dead(WebKitContextMenuItem* item) {
  const auto action = webkit_context_menu_item_get_stock_action(item);
  return std::find(kDeadActions.begin(), kDeadActions.end(), action) != kDeadActions.end();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Collected first: removing an item while walking the list would skip
  // the next one.
  GList* dead_items = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    if (dead(WEBKIT_CONTEXT_MENU_ITEM(l->data))) dead_items = g_list_prepend(dead_items, l->data);
  for (GList* l = dead_items; l; l = l->next) webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(l->data));
  g_list_free(dead_items);
  // A separator left first, last or twice in a row by the removal goes too.
  GList* items = webkit_context_menu_get_items(menu);
  GList* loose = nullptr;
  bool after_separator = true;
  for (GList* l = items; l; l = l->next) {
    const bool separator = webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    if (separator && (after_separator || !l->next)) loose = g_list_prepend(loose, l->data);
    after_separator = separator;
  }
  for (GList* l = loose; l; l = l->next) webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(l->data));
  g_list_free(loose);
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void drop_dead_context_entries(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(shell::guarded<on_context_menu>), nullptr);
}

}  // namespace shell::gtk::detail
