#include "updater/background_check.hpp"

#include <fmt/format.h>

#include <memory>

#include "shell/log.hpp"
#include "updater/update_status.hpp"

namespace kelnir::updater {
namespace {

void run_cycle(const shell::AppHandle& app) {
  auto status = fetch_update_status(app);
  if (!status) {
    shell::log::warn(kLogTarget, "Background update check failed: {}", status.error());
    return;
  }
  if (status->available) {
    auto shown = app.backend().notify(
        shell::NotificationSpec{"Kelnir update available", update_notification_body(status->version)});
    if (!shown) shell::log::warn(kLogTarget, "Could not show update notification: {}", shown.error());
    return;
  }
  shell::log::debug(kLogTarget, "Desktop update check found no newer version");
}

}  // namespace

std::string update_notification_body(const std::optional<std::string>& version) {
  return fmt::format("Version {} is ready to install. Open Settings or the tray menu to update.",
                     version.value_or("a new version"));
}

namespace {

// The timer holds the application weakly: a handle waiting in the runtime
// would keep the application, and so the runtime, alive.
void run_later(const shell::AppHandle& app, std::chrono::milliseconds delay, BackgroundTimings timings) {
  app.runtime().after(delay, [weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), timings] {
    if (auto core = weak_app.lock()) run_background_update_loop(shell::AppHandle(std::move(core)), timings);
  });
}

}  // namespace

void run_background_update_loop(shell::AppHandle app, BackgroundTimings timings) {
  // The cycle waits on the network: the blocking pool runs it, so a stalled
  // server never holds a worker that timers and short tasks need.
  app.runtime().spawn_blocking([weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), timings] {
    auto core = weak_app.lock();
    if (!core) return;
    shell::AppHandle running(std::move(core));
    run_cycle(running);
    // The pause begins when the cycle has ended; the timer holds no thread.
    run_later(running, timings.interval, timings);
  });
}

void background_update_start(shell::AppHandle app, BackgroundTimings timings) {
  run_later(app, timings.first_delay, timings);
}

}  // namespace kelnir::updater
