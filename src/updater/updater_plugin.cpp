#include "updater/updater_plugin.hpp"

#include <cstdlib>
#include <thread>

#include "shell/process.hpp"
#include "sidecar/sidecar_state.hpp"
#include "updater/windows_installer.hpp"

namespace kelnir::updater {
namespace {

shell::Result<UpdaterSettings> settings_of(const nlohmann::ordered_json& value) {
  if (value.is_null()) return UpdaterSettings{};
  return read_updater_settings(value);
}

shell::Semver current_version(const shell::AppContext& context) {
  if (context.identity.version) {
    if (auto parsed = shell::parse_semver(*context.identity.version)) return *parsed;
  }
  const auto& v = context.identity.package_version;
  return shell::Semver{v.major, v.minor, v.patch, {}, {}};
}

// The installer replaces the program the local server belongs to, and the
// program ends right after: the server must not outlive it.
void stop_local_server(const shell::AppHandle& app) {
  if (auto state = app.state<sidecar::SidecarState>()) sidecar::stop_sidecar(*state);
}

}  // namespace

shell::Status UpdaterPlugin::initialize(shell::AppHandle& /*app*/, const nlohmann::ordered_json& settings) {
  auto read = settings_of(settings);
  if (!read) return shell::fail(read.error());
  return {};
}

shell::Result<UpdateFacility> UpdaterPlugin::obtain(const shell::AppHandle& app) const {
  const auto& context = app.context();
  const auto& all = context.plugin_settings;
  auto settings = settings_of(all.is_object() && all.contains("updater") ? all["updater"] : nlohmann::ordered_json());
  if (!settings) return shell::fail(settings.error());
  if (settings->endpoints.empty()) return shell::fail("Updater does not have any endpoints set.");

  auto command = shell::current_process_command();
  if (!command) return shell::fail(command.error());
  if (!command->executable.has_parent_path()) return shell::fail("Failed to determine updater package extract path.");

  auto config = std::make_shared<FacilityConfig>();
  config->settings = std::move(*settings);
  config->current_version = current_version(context);
  config->product_name = context.identity.product_name;
  config->platform = options_.platform.value_or(this_platform());
  config->arguments = command->arguments;
  config->http.ca_file = options_.ca_file;
  config->manifest_limits = options_.manifest_limits;
  config->download_limits = options_.download_limits;
  if (options_.make_install_step) {
    config->install_step = options_.make_install_step(app);
  } else {
#if defined(_WIN32)
    WindowsInstallOptions windows;
    windows.launcher = make_shell_open_launcher();
    windows.cleanup_before_exit = [app] { stop_local_server(app); };
    windows.end_process = [app](int code) { end_program(app, code); };
    if (const char* root = std::getenv("SYSTEMROOT")) windows.systemroot = root;
    std::error_code ec;
    windows.temp_dir = std::filesystem::temp_directory_path(ec);
    config->install_step = make_windows_install_step(std::move(windows));
#else
    config->install_step = make_executable_install_step([app] { stop_local_server(app); },
                                                        [app](int code) { end_program(app, code); });
#endif
  }
  return UpdateFacility(std::move(config));
}

shell::Result<UpdateFacility> obtain_facility(const shell::AppHandle& app) {
  auto plugin = app.plugin<UpdaterPlugin>();
  if (!plugin) return shell::fail("the updater facility is not registered");
  return plugin->obtain(app);
}

void end_program(const shell::AppHandle& app, int code) {
  app.exit(code);
  // The loop ends, the plugins release what they hold, and the process ends
  // with `code`; this thread only waits for that.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kelnir::updater
