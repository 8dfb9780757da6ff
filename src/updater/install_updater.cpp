/*
 * Wires the updater into the program. It fills three ExternalBodies slots with lambdas and places
 * a BackgroundUpdateStarter in the builder's managed state; that starter captures the timings by
 * value. The status command serializes the fetched status and passes a fetch failure on as its
 * error text. The check command is never quiet.
 */
#include "updater/install_updater.hpp"

#include "sidecar/startup.hpp"
#include "updater/manual_check.hpp"
#include "updater/update_status.hpp"

namespace kelnir::updater {

void install_updater(commands::ExternalBodies& bodies, shell::AppBuilder& builder, BackgroundTimings timings) {
  bodies.check_for_updates = [](const shell::AppHandle& app) { run_manual_update_check(app, false); };
  bodies.get_update_status = [](const shell::AppHandle& app) -> shell::Result<std::string> {
    auto status = fetch_update_status(app);
    if (!status) return shell::fail(status.error());
    return serialize_update_status(*status);
  };
  bodies.install_available_update = [](const shell::AppHandle& app) { return install_available_update(app); };
  builder.manage(std::make_shared<sidecar::BackgroundUpdateStarter>(sidecar::BackgroundUpdateStarter{
      [timings](shell::AppHandle app) { background_update_start(std::move(app), timings); }}));
}

}  // namespace kelnir::updater
