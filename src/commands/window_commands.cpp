/*
 * Forwards each window command to the shell window or app and returns the shell's status
 * unchanged; the maximise toggle first queries the state and returns that query's error when it
 * fails.
 */
#include "commands/window_commands.hpp"

namespace kelnir::commands {

shell::Status drag_window(shell::Window& window) { return window.start_dragging(); }

shell::Status close_window(shell::Window& window) { return window.close(); }

shell::Status minimize_window(shell::Window& window) { return window.minimize(); }

shell::Status toggle_maximize_window(shell::Window& window) {
  const auto maximized = window.is_maximized();
  if (!maximized) return shell::fail(maximized.error());
  return *maximized ? window.unmaximize() : window.maximize();
}

std::string get_app_version(const shell::AppHandle& app) { return shell::app_version_text(app.context()); }

}  // namespace kelnir::commands
