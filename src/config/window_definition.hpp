#pragma once
#include <string>

#include "shell/context.hpp"

namespace kelnir::config {

// The one window "main": frameless, centred, 1280x800, at least 900x600, on
// the embedded loading page. Everything else keeps the shell's defaults.
shell::WindowDefinition main_window_definition(std::string title);

}  // namespace kelnir::config
