#pragma once
// The quiet daily check: a first time 10 s after the local server became
// ready, then 24 h after the end of each check. A newer version gives one
// desktop notification; everything else only goes to the log.
#include <chrono>

#include "shell/app.hpp"

namespace kelnir::updater {

inline constexpr std::chrono::seconds BACKGROUND_UPDATE_FIRST_DELAY_S{10};
inline constexpr std::chrono::seconds BACKGROUND_UPDATE_INTERVAL_S{86'400};

struct BackgroundTimings {
  std::chrono::milliseconds first_delay = BACKGROUND_UPDATE_FIRST_DELAY_S;
  std::chrono::milliseconds interval = BACKGROUND_UPDATE_INTERVAL_S;
};

// Sets the endless loop off on a runtime timer after the first delay;
// returns at once. The program installs it as the supervisor's update
// starter.
void background_update_start(shell::AppHandle app, BackgroundTimings timings = {});

// One cycle after another, each on the runtime's blocking pool, with a
// timer between them; returns at once.
void run_background_update_loop(shell::AppHandle app, BackgroundTimings timings = {});

// The notification body for an offered version (or none).
std::string update_notification_body(const std::optional<std::string>& version);

}  // namespace kelnir::updater
