/*
 * Builds the tray icon and handles its events. build_tray uses icons/icon.png from the working
 * folder when that file reads and decodes within bounds, and the embedded PNG otherwise. It adds
 * the menu from tray_menu and attaches callbacks that hold the application weakly. The ids given
 * in tray_menu are the ones handle_tray_menu_event matches; the "version" entry is disabled and
 * never acted on.
 */
#include "tray.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "desktop_hooks.hpp"
#include "bounded_file.hpp"
#include "shell/log.hpp"
#include "sidecar/sidecar_state.hpp"
#include "weak_app.hpp"

namespace kelnir {
namespace embedded {
extern const std::array<std::uint8_t, 1222> fallback_tray_icon_png;
}  // namespace embedded

namespace {

void show_and_focus_main(const shell::AppHandle& app) {
  // Without a "main" window nothing happens.
  if (auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
}

// Bounds of the icon file in the working folder: far beyond any tray icon,
// far below what holds up or fills a start.
constexpr std::size_t kMaxTrayIconFileBytes = 1 << 20;
// 1 << 20 bytes is 1 MiB. The side bound goes to decode_png, which refuses larger images before
// decoding any pixels.
constexpr std::uint32_t kMaxTrayIconSide = 1024;

std::optional<RgbaImage> icon_from_working_folder() {
  // The path is relative, so it is resolved against the process's working folder, not the
  // executable's.
  const char* const file = "icons/icon.png";
  auto read = read_bounded_regular_file(file, kMaxTrayIconFileBytes);
  // A missing file falls back silently; any other read or decode failure is logged as a warning
  // before falling back.
  if (read && read->missing) return std::nullopt;
  if (!read) {
    shell::log::warn("kelnir_ostrel_lib", "Tray icon {} not used ({}); using the built-in icon", file, read.error());
    return std::nullopt;
  }
  auto image = decode_png(read->bytes, kMaxTrayIconSide);
  if (!image) {
    shell::log::warn("kelnir_ostrel_lib", "Tray icon {} not used ({}); using the built-in icon", file, image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

}  // namespace

std::vector<shell::TrayMenuItem> tray_menu(const std::string& version_text) {
  auto entry = [](std::string id, std::string text, bool enabled = true) {
    shell::TrayMenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.enabled = enabled;
    return item;
  };
  shell::TrayMenuItem separator;
  // The one separator item is copied into both separator places in the list.
  separator.separator = true;
  // The version entry is disabled, so it only shows text.
  return {entry("version", fmt::format("Kelnir Ostrel v{}", version_text), false),
          separator,
          entry("show", "Show Kelnir"),
          entry("check-updates", "Check for Updates\u2026"),
          separator,
          entry("quit", "Quit")};
}

RgbaImage fallback_tray_icon() {
  auto image = decode_png(embedded::fallback_tray_icon_png);
  if (!image) {
    std::fprintf(stderr, "Failed to load fallback tray icon: %s\n", image.error().text().c_str());
    // If the embedded icon fails to decode, the process ends with 101, the same code that start-up
    // failures use.
    std::exit(101);
  }
  return std::move(*image);
}

shell::Status build_tray(shell::AppHandle& app) {
  auto image = icon_from_working_folder();
  if (!image) image = fallback_tray_icon();

  shell::TraySpec spec;
  spec.width = image->width;
  spec.height = image->height;
  // The pixel buffer is moved into the spec; image is not read after this.
  spec.rgba = std::move(image->rgba);
  spec.tooltip = TRAY_TOOLTIP;
  spec.menu = tray_menu(shell::app_version_text(app.context()));
  spec.on_menu_item = [weak = WeakApp(app)](const std::string& id) {
    if (auto running = weak.lock()) handle_tray_menu_event(*running, id);
  };
  spec.on_icon_event = [weak = WeakApp(app)](const shell::TrayIconEvent& event) {
    if (auto running = weak.lock()) handle_tray_icon_event(*running, event);
  };

  // Only a failure is checked here; the created tray itself is not used further.
  auto tray = app.backend().create_tray(std::move(spec));
  if (!tray) return shell::fail(tray.error());
  return {};
}

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& id) {
  // Unknown ids are ignored. "check-updates" does nothing unless a DesktopHooks state is managed
  // and its function is set.
  if (id == "check-updates") {
    if (auto hooks = app.state<DesktopHooks>(); hooks && hooks->start_manual_update_check)
      hooks->start_manual_update_check(app);
  } else if (id == "show") {
    show_and_focus_main(app);
  } else if (id == "quit") {
    // Quit does what closing the main window does: it stops the sidecar first, then exits with
    // code 0.
    if (auto state = app.state<SidecarState>()) stop_sidecar(*state);
    app.exit(0);
  }
}

void handle_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  // Only double-clicks are acted on; other icon events are ignored.
  if (event.kind == shell::TrayIconEvent::Kind::double_click) show_and_focus_main(app);
}

}  // namespace kelnir
