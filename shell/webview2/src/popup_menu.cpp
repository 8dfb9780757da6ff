#include "popup_menu.hpp"

#include <cstdint>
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

// An entry's icon at the system's small-icon size, as the menu draws it: a
// 32-bit bitmap with premultiplied alpha. Each pixel is sampled from the
// page's image, so a large image costs no more than a small one. Null when
// the entry has none or its pixels do not match its size.
UniqueBitmap icon_bitmap(const MenuEntry& entry) {
  const auto& rgba = entry.icon_rgba;
  if (!rgba || entry.icon_width == 0 || entry.icon_height == 0 ||
      rgba->size() != std::size_t{entry.icon_width} * entry.icon_height * 4)
    return nullptr;
  const int width = GetSystemMetrics(SM_CXSMICON), height = GetSystemMetrics(SM_CYSMICON);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < height; ++y) {
    const std::size_t source_y = std::size_t(y) * entry.icon_height / std::size_t(height);
    for (int x = 0; x < width; ++x) {
      const std::size_t source_x = std::size_t(x) * entry.icon_width / std::size_t(width);
      const auto* pixel = rgba->data() + (source_y * entry.icon_width + source_x) * 4;
      const unsigned alpha = pixel[3];
      auto* target = out + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      target[0] = static_cast<std::uint8_t>(pixel[2] * alpha / 255);
      target[1] = static_cast<std::uint8_t>(pixel[1] * alpha / 255);
      target[2] = static_cast<std::uint8_t>(pixel[0] * alpha / 255);
      target[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return bitmap;
}

// Puts `entry`'s icon, if any, beside the last entry of `menu`; the bitmap
// is kept in `bitmaps` for as long as the menu shows.
void add_icon(HMENU menu, const MenuEntry& entry, std::vector<UniqueBitmap>& bitmaps) {
  auto bitmap = icon_bitmap(entry);
  if (!bitmap) return;
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_BITMAP;
  item.hbmpItem = bitmap.get();
  if (SetMenuItemInfoW(menu, static_cast<UINT>(GetMenuItemCount(menu) - 1), TRUE, &item))
    bitmaps.push_back(std::move(bitmap));
}

// "CmdOrCtrl+Shift+S" as Windows writes it beside an entry: "Ctrl+Shift+S".
std::wstring accelerator_text(const std::string& accelerator) {
  std::string text = accelerator;
  for (const char* name : {"CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl", "Control"})
    if (auto at = text.find(name); at != std::string::npos) text.replace(at, std::string(name).size(), "Ctrl");
  return to_wide(text);
}

// Appends `entries` to `menu`; each choosable entry's id goes into `ids`,
// its command being its place there plus one.
void append(HMENU menu, const std::vector<MenuEntry>& entries, std::vector<std::string>& ids,
            std::vector<UniqueBitmap>& bitmaps) {
  for (const auto& entry : entries) {
    std::wstring text = to_wide(entry.text);
    if (entry.accelerator) text += L"\t" + accelerator_text(*entry.accelerator);
    const UINT state = entry.enabled ? 0u : MF_GRAYED;
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuEntry::Kind::submenu: {
        HMENU sub = CreatePopupMenu();
        if (!sub) break;
        append(sub, entry.items, ids, bitmaps);
        // The parent destroys it with itself.
        if (AppendMenuW(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub), text.c_str()))
          add_icon(menu, entry, bitmaps);
        else
          DestroyMenu(sub);
        break;
      }
      case MenuEntry::Kind::item:
      case MenuEntry::Kind::check:
        ids.push_back(entry.id);
        if (AppendMenuW(menu, MF_STRING | state | (entry.checked ? MF_CHECKED : 0u), ids.size(), text.c_str()))
          add_icon(menu, entry, bitmaps);
        break;
    }
  }
}

}  // namespace

Result<MenuBar> make_menu_bar(const std::vector<MenuEntry>& entries) {
  UniqueMenu menu(CreateMenu());
  if (!menu) return fail("Failed to make a menu bar: " + last_windows_error_text());
  MenuBar bar;
  append(menu.get(), entries, bar.ids, bar.bitmaps);
  bar.menu = menu.release();
  return bar;
}

void show_popup_menu(HWND owner, const std::vector<MenuEntry>& menu, std::optional<POINT> at,
                     const MenuChosen& chosen) {
  std::vector<UniqueBitmap> bitmaps;  // declared first: they go after the menu
  UniqueMenu popup(CreatePopupMenu());
  if (!popup) return;
  std::vector<std::string> ids;
  append(popup.get(), menu, ids, bitmaps);
  POINT where{};
  if (at)
    where = *at;
  else
    GetCursorPos(&where);
  const auto command = static_cast<std::size_t>(
      TrackPopupMenu(popup.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, where.x, where.y, 0, owner, nullptr));
  if (command >= 1 && command <= ids.size() && chosen) chosen(ids[command - 1]);
}

}  // namespace shell::webview2
