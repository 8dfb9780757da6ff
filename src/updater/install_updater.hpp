#pragma once
// Hands the updater's routines to the program: the three page commands and
// the delayed background check. (The tray's manual check is
// run_manual_update_check, see manual_check.hpp.)
#include "commands/external_bodies.hpp"
#include "updater/background_check.hpp"

namespace kelnir::updater {

void install_updater(commands::ExternalBodies& bodies, BackgroundTimings timings = {});

}  // namespace kelnir::updater
