/*
 * Keeps one icon in the taskbar's notification area for a hidden top-level window and sends the
 * icon's events back through that window. create registers the window class, makes the icon handle
 * and the window, and stores the NotifyTray pointer in the window's user data so procedure can
 * find the object; add then puts the icon in the taskbar. Every Shell_NotifyIconW call is built by
 * data from the window, the fixed icon id and the current spec. added_ records whether the taskbar
 * holds the icon, and it decides whether changes, notifications and the destructor's delete reach
 * the taskbar. When the taskbar starts again, its TaskbarCreated broadcast makes handle call add
 * again.
 */
#include "notify_tray.hpp"

#include <shellapi.h>

#include <cwchar>
#include <exception>

#include "shell/boundary_guard.hpp"
#include "shell/log.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"KelnirShellTray";
// The callback message the taskbar sends to the window for the icon's events; handle recognises
// the icon's events by this value.
constexpr UINT kIconMessage = WM_APP + 10;
// Each tray has its own window, so this fixed id together with window_ identifies the icon in
// every call.
constexpr UINT kIconId = 1;
// Commands start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when nothing is chosen;
// the entry at index n of spec_.menu gets command n+1.
constexpr UINT kFirstCommand = 1;

UINT taskbar_created() {
  // Registered once and cached; RegisterWindowMessageW gives the same id for the same name
  // throughout the system, so handle can compare each message with it.
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

}  // namespace

// Refuses empty images, sides over 1024 and buffers that are not exactly width*height*4 bytes; a
// 16x16 image, for example, needs 1024 bytes.
HICON icon_from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return nullptr;
  // A V5 header with explicit channel masks, so the fourth byte of each 32-bit pixel is read as
  // alpha.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // top-down, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  // The screen DC serves only CreateDIBSection and is released at once; the section's memory in
  // bits stays valid after that.
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Windows keeps blue, green, red, alpha in memory, so RGBA bytes 10,20,30,255 are stored as
  // 30,20,10,255.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  // ICONINFO needs a monochrome mask bitmap even when the colour bitmap carries alpha; without
  // one, no icon is made.
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // Both bitmaps are deleted here whether or not the icon was made, so no path leaks them.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return icon;
}

Result<std::shared_ptr<NotifyTray>> NotifyTray::create(TraySpec spec) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = shell::guarded<&NotifyTray::procedure>;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  // A second tray finds the class already registered, and that error is accepted, so every tray
  // shares the one class.
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("Failed to register the tray's window class: " + last_windows_error_text());
  // Made with new because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<NotifyTray> tray(new NotifyTray(std::move(spec)));
  if (!tray->spec_.rgba.empty()) {
    tray->icon_ = icon_from_rgba(tray->spec_.width, tray->spec_.height, tray->spec_.rgba);
    if (!tray->icon_) return fail("Failed to make the tray icon from its image");
    tray->own_icon_ = true;
  } else {
    // The stock application icon belongs to the system, so own_icon_ stays false and the icon is
    // never destroyed.
    tray->icon_ = LoadIconW(nullptr, IDI_APPLICATION);
  }
  // A top-level window of its own (never shown): the taskbar sends the
  // icon's messages and "TaskbarCreated" to top-level windows only.
  tray->window_ = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, nullptr);
  if (!tray->window_) return fail("Failed to create the tray's window: " + last_windows_error_text());
  // Until this line procedure finds no object and passes messages, including those sent during
  // CreateWindowExW, to DefWindowProcW.
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  // No taskbar yet (a start at login): the icon comes with "TaskbarCreated".
  if (!tray->add())
    log::warn("shell::webview2", "the taskbar took no tray icon yet; it is added when the taskbar starts");
  return tray;
}

NotifyTray::~NotifyTray() {
  // The icon leaves the taskbar before its window goes; clearing the user data first keeps
  // messages sent during DestroyWindow away from this object.
  if (added_) {
    auto icon = data(0);
    Shell_NotifyIconW(NIM_DELETE, &icon);
  }
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (own_icon_ && icon_) DestroyIcon(icon_);
}

// Fields not named in flags are ignored by the call. The tooltip is copied up to one short of
// szTip's length, so the zeroed last character ends it and longer text is cut.
NOTIFYICONDATAW NotifyTray::data(UINT flags) const {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window_;
  icon.uID = kIconId;
  icon.uFlags = flags;
  icon.uCallbackMessage = kIconMessage;
  icon.hIcon = icon_;
  const std::wstring tip = to_wide(spec_.tooltip);
  wcsncpy(icon.szTip, tip.c_str(), std::size(icon.szTip) - 1);
  return icon;
}

bool NotifyTray::add() {
  // A hidden tray reports success without adding, so neither create nor TaskbarCreated warns about
  // it; set_visible(true) adds it later.
  if (!visible_) return true;
  auto icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  added_ = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
  if (added_) {
    // Version 4 sends the event code in the low word of lparam, which is how handle reads it.
    icon.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &icon);
  }
  return added_;
}

Status NotifyTray::show_notification(const std::string& title, const std::string& body) {
  if (!added_) return fail("The taskbar's notification area holds no icon of the program to notify from");
  auto icon = data(NIF_INFO);
  // Longer texts are cut to what the notification area takes.
  const std::wstring wide_title = to_wide(title), wide_body = to_wide(body);
  wcsncpy(icon.szInfoTitle, wide_title.c_str(), std::size(icon.szInfoTitle) - 1);
  wcsncpy(icon.szInfo, wide_body.c_str(), std::size(icon.szInfo) - 1);
  // Chooses the information icon for the notification.
  icon.dwInfoFlags = NIIF_INFO;
  if (!Shell_NotifyIconW(NIM_MODIFY, &icon)) return fail("The notification area did not take the notification");
  return {};
}

Status NotifyTray::set_tooltip(std::string text) {
  // The text is kept even while the taskbar holds no icon, so the next add shows it.
  spec_.tooltip = std::move(text);
  if (added_) {
    auto icon = data(NIF_TIP);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  }
  return {};
}

Status NotifyTray::set_menu(std::vector<TrayMenuItem> items) {
  // Only stored: show_menu builds the menu from spec_.menu on each right click, so the change
  // shows on the next one.
  spec_.menu = std::move(items);
  return {};
}

Status NotifyTray::set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  // The new icon is made before the old one is destroyed, so a bad image leaves the current icon
  // in place.
  HICON made = icon_from_rgba(width, height, rgba);
  if (!made) return fail("Failed to make the tray icon from its image");
  if (own_icon_ && icon_) DestroyIcon(icon_);
  icon_ = made;
  own_icon_ = true;
  if (added_) {
    auto icon = data(NIF_ICON);
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  }
  return {};
}

Status NotifyTray::set_visible(bool visible) {
  // Hiding deletes the icon but keeps the window, so TaskbarCreated still arrives; add then leaves
  // the icon out while visible_ is false.
  if (visible == visible_) return {};
  visible_ = visible;
  if (visible) {
    add();
  } else if (added_) {
    auto icon = data(0);
    Shell_NotifyIconW(NIM_DELETE, &icon);
    added_ = false;
  }
  return {};
}

void NotifyTray::show_menu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  // Separators take a command number too, so a number maps straight back to an index; with three
  // entries the middle one is command 2, index 1.
  UINT command = kFirstCommand;
  for (const auto& item : spec_.menu) {
    if (item.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING | (item.enabled ? 0u : MF_GRAYED), command, to_wide(item.text).c_str());
    }
    ++command;
  }
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its window
  // is in the foreground.
  SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
  // A posted message lets the window handle one more message after the menu closes, as
  // TrackPopupMenu needs when paired with SetForegroundWindow.
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Zero means nothing was chosen. Separators and disabled entries have in-range numbers, so they
  // are filtered again below.
  if (chosen < kFirstCommand || chosen - kFirstCommand >= spec_.menu.size()) return;
  const auto& item = spec_.menu[chosen - kFirstCommand];
  if (!item.separator && item.enabled && spec_.on_menu_item) spec_.on_menu_item(item.id);
}

LRESULT CALLBACK NotifyTray::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Exceptions must not cross back into Windows through the window procedure, so they are logged
  // and the message counts as handled.
  auto* self = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  try {
    return self->handle(message, wparam, lparam);
  } catch (const std::exception& e) {
    log::error("shell::webview2", "a tray message failed: {}", e.what());
  } catch (...) {
    log::error("shell::webview2", "a tray message failed");
  }
  return 0;
}

LRESULT NotifyTray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // The restarted taskbar holds none of the old icons, so add runs again and sets added_ anew.
  if (message == taskbar_created()) {
    add();
    return 0;
  }
  if (message == kIconMessage) {
    // NOTIFYICON_VERSION_4: the event in the low word of lparam.
    auto report = [this](TrayIconEvent::Kind kind, TrayIconEvent::Button button) {
      if (spec_.on_icon_event) spec_.on_icon_event(TrayIconEvent{kind, button});
    };
    // With version 4 a right click comes as WM_CONTEXTMENU and a left click as NIN_SELECT; the
    // button-up codes are handled the same way. The click is reported before show_menu, which
    // blocks until the menu closes.
    switch (LOWORD(lparam)) {
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        report(TrayIconEvent::Kind::click, TrayIconEvent::Button::right);
        show_menu();
        break;
      case NIN_SELECT:
      case NIN_KEYSELECT:
      case WM_LBUTTONUP:
        report(TrayIconEvent::Kind::click, TrayIconEvent::Button::left);
        break;
      case WM_LBUTTONDBLCLK:
        report(TrayIconEvent::Kind::double_click, TrayIconEvent::Button::left);
        break;
      default:
        break;
    }
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace shell::webview2
