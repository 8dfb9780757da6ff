/*
 * Holds the setup hook and the window-event handler. setup_app purges the WebView worker cache,
 * turns off the main window's decorations, builds the tray, listens for deep links and starts the
 * sidecar, stopping early only if the tray or the sidecar start fails. handle_window_event turns
 * closing the main window into a full exit and sends the splash status again once the main page
 * has loaded.
 */
#include "setup.hpp"

#include "second_launch.hpp"
#include "shell/log.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/startup.hpp"
#include "tray.hpp"
#include "webview_cache_purge.hpp"
#include "weak_app.hpp"

namespace kelnir {

shell::Status setup_app(shell::AppHandle& app) {
  shell::AppHandle handle = app;

  purge_webview_worker_cache(handle);

  if (auto main = handle.get_window("main")) {
    // A failure here is only logged, and setup goes on.
    if (auto turned_off = main->set_decorations(false); !turned_off) {
      shell::log::error("kelnir_ostrel_lib", "Failed to disable native window decorations: {}", turned_off.error());
    }
  }

  // A tray that cannot be created fails the whole setup with its status.
  if (auto tray = build_tray(handle); !tray) return tray;

  handle.listen("deep-link://new-url", [weak = WeakApp(handle)](const nlohmann::json& payload) {
    if (auto running = weak.lock()) handle_deep_link_event(*running, payload);
  });

  shell::log::info("kelnir_ostrel_lib", "Spawning Node.js sidecar...");

  // The start waits on the server: the runtime's blocking pool runs it.
  if (!sidecar::start_sidecar_in_background(handle)) return shell::fail("the async runtime has stopped");
  return {};
}

void handle_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      if (window.label() == "main") {
        // Closing the main window ends the program, not just the window: the sidecar is stopped
        // first, then exit(0).
        event.prevent_close();
        if (auto state = app.state<SidecarState>()) stop_sidecar(*state);
        app.exit(0);
      }
      break;
    case shell::WindowEvent::Kind::destroyed:
      // The destruction of any window, not only the main one, stops the sidecar.
      if (auto state = app.state<SidecarState>()) stop_sidecar(*state);
      break;
    case shell::WindowEvent::Kind::page_loaded:
      // A status written while the loading page was still loading was lost.
      if (window.label() == "main") deliver_splash_status(app);
      break;
    default:
      break;
  }
}

}  // namespace kelnir
