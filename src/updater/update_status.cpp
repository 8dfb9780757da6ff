/*
 * Serves the page's update status query and install command without dialogs. Both obtain a fresh
 * facility and ask it for an offered update. The status query turns the offer into an
 * UpdateStatus, which serialize_update_status writes as compact JSON. The install command
 * downloads and installs the offer, and if the program is still running afterwards it stops the
 * local server and schedules a restart.
 */
#include "updater/update_status.hpp"

#include <nlohmann/json.hpp>

#include "shell/log.hpp"
#include "sidecar/sidecar_state.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir::updater {

std::string serialize_update_status(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["available"] = status.available;
  out["current_version"] = status.current_version;
  // An absent version or body is written as JSON null rather than left out, so all four keys
  // always appear, in this order.
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  out["body"] = status.body ? nlohmann::ordered_json(*status.body) : nlohmann::ordered_json(nullptr);
  // Release notes come from the network: bytes that are not UTF-8 are
  // replaced rather than failing the answer.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

shell::Result<UpdateStatus> fetch_update_status(const shell::AppHandle& app) {
  UpdateStatus status;
  status.current_version = shell::app_version_text(app.context());
  auto facility = obtain_facility(app);
  if (!facility) return shell::fail("Updater unavailable: " + facility.error());
  auto offered = facility->check();
  if (!offered) return shell::fail(offered.error());
  // With no offer, available stays false and version and body stay empty; a failed check fails the
  // whole query.
  if (*offered) {
    status.available = true;
    status.version = (*offered)->version;
    status.body = (*offered)->notes;
  }
  return status;
}

bool program_ended_by_install(const shell::AppHandle& app) { return app.runtime().is_shut_down(); }

void restart_after_update(const shell::AppHandle& app, bool log_lines) {
  // The local server is stopped at once, before the delay, and only when its state is registered.
  if (auto state = app.state<sidecar::SidecarState>()) sidecar::stop_sidecar(*state);
  // A timer, not a held thread: should the program end meanwhile, the
  // restart goes with it. It holds the application weakly, as every handle
  // waiting in the runtime does.
  app.runtime().after(UPDATE_RESTART_DELAY_MS,
                      [weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), log_lines] {
                        // The application may have been torn down during the delay; then the
                        // restart is skipped.
                        auto core = weak_app.lock();
                        if (!core) return;
                        if (log_lines) shell::log::info(kLogTarget, "Restarting app");
                        shell::AppHandle(std::move(core)).restart();
                      });
}

shell::Status install_available_update(const shell::AppHandle& app) {
  auto facility = obtain_facility(app);
  if (!facility) return shell::fail("Updater unavailable: " + facility.error());
  auto offered = facility->check();
  if (!offered) return shell::fail(offered.error());
  if (!*offered) return shell::fail("No update is currently available.");
  // Progress and the completion callback are no-ops, so this path reports nothing while
  // downloading.
  if (auto installed = download_and_install(
          **offered, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
      !installed)
    return installed;
  // When the installer already ended the program, the runtime is shut down and no restart is
  // scheduled.
  if (program_ended_by_install(app)) return {};
  restart_after_update(app, false);
  return {};
}

}  // namespace kelnir::updater
