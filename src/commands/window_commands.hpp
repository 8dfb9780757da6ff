#pragma once
// Bodies of the page's window-control and version commands. The window ones
// act on the calling window, whatever its label; a failure is the window
// shell's own error text.
#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace kelnir::commands {

// The frameless window follows the pointer while the button is held.
shell::Status drag_window(shell::Window& window);
// Queues a close request; for `main` the window-event handler ends the program.
shell::Status close_window(shell::Window& window);
shell::Status minimize_window(shell::Window& window);
// Unmaximises a maximised window, maximises any other; after a failed query
// nothing is changed.
shell::Status toggle_maximize_window(shell::Window& window);
// The configured version, or "unknown".
std::string get_app_version(const shell::AppHandle& app);

}  // namespace kelnir::commands
