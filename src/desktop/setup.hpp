#pragma once
// The setup hook and the window-event handler of the desktop shell.
#include "shell/app.hpp"

namespace kelnir {

shell::Status setup_app(shell::AppHandle& app);
void handle_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event);

}  // namespace kelnir
