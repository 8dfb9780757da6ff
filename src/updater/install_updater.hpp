#pragma once
// Hands the updater's routines to the program: the three page commands, and
// the supervisor's delayed start of the background check as the
// application's managed state (it sets a runtime timer for the first delay,
// which starts the daily loop). The tray's manual check is
// start_tray_update_check (manual_check.hpp).
#include "commands/external_bodies.hpp"
#include "shell/app.hpp"
#include "updater/background_check.hpp"

namespace kelnir::updater {

void install_updater(commands::ExternalBodies& bodies, shell::AppBuilder& builder, BackgroundTimings timings = {});

}  // namespace kelnir::updater
