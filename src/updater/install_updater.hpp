#pragma once
// Hands the updater's routines to the program: the three page commands and
// the supervisor's delayed start of the background check (its starter runs
// on a detached thread, sleeps the first delay and starts the daily loop).
// The tray's manual check is run_manual_update_check (manual_check.hpp).
#include "commands/external_bodies.hpp"
#include "updater/background_check.hpp"

namespace kelnir::updater {

void install_updater(commands::ExternalBodies& bodies, BackgroundTimings timings = {});

}  // namespace kelnir::updater
