#include "popup_menu.hpp"

#include <memory>
#include <string>
#include <type_traits>

#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

struct MenuDestroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

// "CmdOrCtrl+Shift+S" as Windows writes it beside an entry: "Ctrl+Shift+S".
std::wstring accelerator_text(const std::string& accelerator) {
  std::string text = accelerator;
  for (const char* name : {"CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl", "Control"})
    if (auto at = text.find(name); at != std::string::npos) text.replace(at, std::string(name).size(), "Ctrl");
  return to_wide(text);
}

// Appends `entries` to `menu`; each choosable entry's id goes into `ids`,
// its command being its place there plus one.
void append(HMENU menu, const std::vector<MenuEntry>& entries, std::vector<std::string>& ids) {
  for (const auto& entry : entries) {
    std::wstring text = to_wide(entry.text);
    if (entry.accelerator) text += L"\t" + accelerator_text(*entry.accelerator);
    const UINT state = entry.enabled ? 0u : MF_GRAYED;
    switch (entry.kind) {
      case MenuEntry::Kind::separator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
      case MenuEntry::Kind::submenu: {
        HMENU sub = CreatePopupMenu();
        if (!sub) break;
        append(sub, entry.items, ids);
        // The parent destroys it with itself.
        AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        break;
      }
      case MenuEntry::Kind::item:
      case MenuEntry::Kind::check:
        ids.push_back(entry.id);
        AppendMenuW(menu, MF_STRING | state | (entry.checked ? MF_CHECKED : 0u), ids.size(), text.c_str());
        break;
    }
  }
}

}  // namespace

void show_popup_menu(HWND owner, const std::vector<MenuEntry>& menu, std::optional<POINT> at,
                     const MenuChosen& chosen) {
  UniqueMenu popup(CreatePopupMenu());
  if (!popup) return;
  std::vector<std::string> ids;
  append(popup.get(), menu, ids);
  POINT where{};
  if (at) where = *at;
  else GetCursorPos(&where);
  const auto command = static_cast<std::size_t>(
      TrackPopupMenu(popup.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, where.x, where.y, 0, owner, nullptr));
  if (command >= 1 && command <= ids.size() && chosen) chosen(ids[command - 1]);
}

}  // namespace shell::webview2
