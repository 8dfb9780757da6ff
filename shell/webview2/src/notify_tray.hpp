#pragma once
// The tray on Windows: an icon in the taskbar's notification area
// (Shell_NotifyIcon) with its popup menu, added again whenever the taskbar
// starts anew (and first then, when there was none yet at creation).
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::webview2 {

class NotifyTray final : public TrayIcon {
 public:
  static Result<std::shared_ptr<NotifyTray>> create(TraySpec spec);
  ~NotifyTray() override;
  NotifyTray(const NotifyTray&) = delete;
  NotifyTray& operator=(const NotifyTray&) = delete;

  Status set_tooltip(std::string text) override;
  Status set_menu(std::vector<TrayMenuItem> items) override;
  Status set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) override;
  Status set_visible(bool visible) override;

  // Main thread: a notification from the icon (a balloon, or a toast on
  // Windows 10 and later); fails while the taskbar holds no icon of ours.
  Status show_notification(const std::string& title, const std::string& body);

  // Main thread: shows the menu at the pointer and reports the choice (what
  // a right click on the icon does).
  void show_menu();
  HWND window() const { return window_; }

 private:
  explicit NotifyTray(TraySpec spec) : spec_(std::move(spec)) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  NOTIFYICONDATAW data(UINT flags) const;

  TraySpec spec_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool own_icon_ = false;
  bool visible_ = true;
  bool added_ = false;
};

// An icon from `width` x `height` RGBA pixels; nullptr when they do not fit.
HICON icon_from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

}  // namespace shell::webview2
