#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem through
// libayatana-appindicator (the library falls back to an X11 tray icon where
// the desktop offers only that, and simply stays invisible where it offers
// neither).
//
// Clicks: tray hosts open the menu themselves and report no clicks on the
// icon to the program, so on_icon_event is never called. The one activation
// a host passes on is the secondary activation (a middle click on the icon);
// the library can only bind it to an entry of the menu, so it chooses the
// first enabled entry (for the program: "show", which does what a double
// click does) and arrives as that entry's menu event.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/result.hpp"

typedef struct _GtkMenu GtkMenu;

namespace shell::gtk {

class AppIndicatorTray final : public TrayIcon {
 public:
  // Main thread. `icon_folder` receives the icon file the tray host reads;
  // it should be private to the user.
  static Result<std::shared_ptr<AppIndicatorTray>> create(TraySpec spec, const std::filesystem::path& icon_folder);
  ~AppIndicatorTray() override;

  Status set_tooltip(std::string text) override;
  Status set_menu(std::vector<TrayMenuItem> items) override;
  // Empty pixels: the desktop's generic application icon.
  Status set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) override;
  // Encodes the icon file on a worker thread, one icon at a time: a request
  // waiting behind the running one is replaced by a newer one, and whatever
  // the newest request was is what the tray shows.
  void set_icon_async(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                      std::function<void(Status)> done) override;
  Status set_visible(bool visible) override;
  Status set_title(std::string title) override;  // the label beside the icon

  // The menu as built (ids, texts, enabled flags, separators), read back
  // from the widgets.
  std::vector<TrayMenuItem> menu_items() const;
  // Activates the entry with `id` as a click in the menu would.
  bool activate_menu_item(const std::string& id);
  // What the tray host's secondary activation (middle click) does.
  void secondary_activate();

 private:
  AppIndicatorTray() = default;
  struct Impl;
  struct IconJob;
  static void start_icon_job(const std::shared_ptr<Impl>& impl, std::unique_ptr<IconJob> job);
  std::shared_ptr<Impl> impl_;  // shared with the icon jobs running for it
};

}  // namespace shell::gtk
