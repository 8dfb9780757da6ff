#pragma once
// Seams to the updater, whose checks the tray and the start-up thread start
// without waiting for them. Until an updater is installed they do nothing.
#include <functional>

#include "shell/app.hpp"

namespace kelnir {

struct DesktopHooks {
  // Runs one manual update check and tells the user every outcome.
  std::function<void(const shell::AppHandle& app, bool quiet)> run_manual_update_check =
      [](const shell::AppHandle&, bool) {};
};

DesktopHooks& desktop_hooks();

}  // namespace kelnir
