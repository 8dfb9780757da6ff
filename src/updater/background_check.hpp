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

// Starts a detached thread running background_update_start; returns at once.
void start_background_update_check(shell::AppHandle app, BackgroundTimings timings = {});

// The start thread's body: sleeps the first delay, then hands the endless
// loop to the async runtime. The supervisor already calls its update starter
// on a detached thread of its own, so the program installs this body there.
void background_update_start(shell::AppHandle app, BackgroundTimings timings = {});

// One cycle after another on the async runtime, with a timer between them.
void run_background_update_loop(shell::AppHandle app, BackgroundTimings timings = {});

// The notification body for an offered version (or none).
std::string update_notification_body(const std::optional<std::string>& version);

}  // namespace kelnir::updater
