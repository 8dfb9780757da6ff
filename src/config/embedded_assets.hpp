#pragma once
#include "shell/context.hpp"

namespace kelnir::config {

// The loading pages "/index.html" and "/splash.html" as the build compressed
// them, with the hash sources of their inline scripts.
shell::EmbeddedAssets embedded_assets();

// The 16x16 RGBA image decoded by the build from the first image of icon.ico.
shell::Icon default_window_icon();

}  // namespace kelnir::config
