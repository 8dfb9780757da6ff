#pragma once
// Seams to the updater, whose manual check the tray starts without waiting
// for it. The program registers them as the application's managed state; an
// application without them does nothing.
#include <functional>

#include "shell/app.hpp"

namespace kelnir {

struct DesktopHooks {
  // Starts one manual update check, which tells the user every outcome, and
  // returns at once.
  std::function<void(const shell::AppHandle& app)> start_manual_update_check;
};

}  // namespace kelnir
