#pragma once
// What the system says of its screens and of the user's colour choice.
#include <string>

#include "shell/backend.hpp"

namespace shell::webview2 {

// Every monitor, its work area and scale, and which is the primary one.
Result<DisplayFacts> read_display();

// "dark" when the user chose the dark mode for apps, else "light".
std::string read_theme();

}  // namespace shell::webview2
