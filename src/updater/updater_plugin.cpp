/*
 * Implements the updater plugin. initialize validates the settings and creates the PageUpdate that
 * page calls share, and obtain builds a fresh UpdateFacility on each call from the current
 * settings, identity and options. The four page operations run on a bounded lane of the blocking
 * pool. Their flow is ordered: check stores the offered update and drops any earlier download,
 * download fetches and verifies that offer, and install consumes the verified package. The
 * PageUpdate mutex guards both fields and is not held across the network or installer work shown
 * here.
 */
#include "updater/updater_plugin.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "shell/acl/vocabulary.hpp"

#include "shell/process.hpp"
#include "sidecar/sidecar_state.hpp"
#include "updater/windows_installer.hpp"

namespace kelnir::updater {
namespace {

// Null settings mean the defaults; anything else goes through read_updater_settings and may fail.
shell::Result<UpdaterSettings> settings_of(const nlohmann::ordered_json& value) {
  if (value.is_null()) return UpdaterSettings{};
  return read_updater_settings(value);
}

// Prefers the identity's version text when it parses as semver; otherwise it uses the package
// version's numbers, without pre-release or build parts.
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

// What the page's calls share: the update the last check offered and its
// verified download.
struct UpdaterPlugin::PageUpdate {
  // Guards offered and downloaded together, so a check that replaces the offer also drops the
  // download made for the old one.
  std::mutex mutex;
  std::optional<OfferedUpdate> offered;
  std::optional<VerifiedPackage> downloaded;
};

namespace {

UpdaterPlugin::PageAnswer page_check(const shell::AppHandle& app, UpdaterPlugin::PageUpdate& page) {
  auto facility = obtain_facility(app);
  if (!facility) return shell::fail(facility.error());
  auto offered = facility->check();
  if (!offered) return shell::fail(offered.error());
  // The lock is taken only after the network check, so calls are not blocked on each other during
  // it; the check that finishes last wins.
  std::lock_guard lock(page.mutex);
  page.offered = *offered;
  // Any earlier verified download belonged to the previous offer and is dropped, even when the new
  // check offers nothing.
  page.downloaded.reset();
  if (!*offered) return nlohmann::ordered_json(nullptr);
  const auto& update = **offered;
  nlohmann::ordered_json answer;
  answer["version"] = update.version;
  // currentVersion comes from the facility's configuration, not from the offer; date and notes are
  // null when absent.
  answer["currentVersion"] = update.config->current_version.text();
  answer["date"] = update.pub_date ? nlohmann::ordered_json(*update.pub_date) : nlohmann::ordered_json(nullptr);
  answer["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json(nullptr);
  return answer;
}

UpdaterPlugin::PageAnswer page_download(const shell::AppHandle& app, UpdaterPlugin::PageUpdate& page) {
  std::optional<OfferedUpdate> offered;
  {
    std::lock_guard lock(page.mutex);
    // Copied under the lock, so the download runs unlocked and a concurrent check may replace
    // page.offered meanwhile.
    offered = page.offered;
  }
  if (!offered) return shell::fail("No update to download: check for an update first");
  std::uint64_t received = 0, reported = 0;
  auto progress = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    // A few events per download, not one per network chunk.
    if (received - reported < 64 * 1024 && !(total && received == *total)) return;
    reported = received;
    app.emit(std::string(kDownloadProgressEvent),
             {{"received", received}, {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
  };
  auto package = download_verified(*offered, progress, {});
  if (!package) return shell::fail(package.error());
  std::lock_guard lock(page.mutex);
  // Offers are compared by version only. If another check changed the offer during the download,
  // the package is discarded rather than stored against the wrong update.
  if (!page.offered || page.offered->version != offered->version)
    return shell::fail("A newer check replaced the update while it was downloaded");
  page.downloaded = std::move(*package);
  return nlohmann::ordered_json(nullptr);
}

UpdaterPlugin::PageAnswer page_install(UpdaterPlugin::PageUpdate& page) {
  std::optional<OfferedUpdate> offered;
  std::optional<VerifiedPackage> package;
  {
    std::lock_guard lock(page.mutex);
    offered = page.offered;
    package = std::exchange(page.downloaded, std::nullopt);
  }
  // std::exchange takes the package out of the page, so each verified package is installed at most
  // once. After a failed install nothing is left, and the page must download again.
  if (!offered || !package) return shell::fail("No verified update is downloaded: download it first");
  if (auto installed = install_verified(*offered, std::move(*package)); !installed)
    return shell::fail(installed.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

// Network and installer work blocks: every page call runs on the blocking pool.
shell::OperationBody UpdaterPlugin::on_page(PageBody body) {
  return [this, body](shell::CommandRequest& request) {
    // A call that arrives before initialize has run is rejected at once.
    if (!page_) return request.resolver.reject("the updater facility has not started");
    // Checks and downloads wait on the network: a lane of their own keeps a
    // page that starts hundreds from holding the whole blocking pool.
    constexpr shell::AsyncRuntime::LaneLimits kLimits{4, 256};
    // At most 4 calls run and 256 wait in the "updater-page" lane; a call beyond that is rejected
    // rather than queued.
    const bool taken = request.app.runtime().spawn_blocking_in_lane(
        "updater-page", kLimits, [body, app = request.app, page = page_, resolver = request.resolver]() mutable {
          // A body that throws still answers the page, through a rejection prefixed with "Update
          // failed".
          try {
            auto answer = body(app, *page);
            if (answer) {
              resolver.resolve(std::move(*answer));
            } else {
              resolver.reject(answer.error());
            }
          } catch (const std::exception& e) {
            resolver.reject(fmt::format("Update failed: {}", e.what()));
          }
        });
    if (!taken)
      request.resolver.reject(
          fmt::format("Too many update calls at once: at most {} run and {} wait; try again when one has finished",
                      kLimits.running, kLimits.waiting));
  };
}

shell::OperationTable UpdaterPlugin::operations() {
  namespace op = shell::acl::vocab::updater;
  shell::OperationTable table;
  table.add(op::check, on_page(page_check));
  table.add(op::download, on_page(page_download));
  // page_install needs no app handle, so a captureless lambda adapts it to the PageBody
  // function-pointer type.
  table.add(op::install, on_page([](const shell::AppHandle&, PageUpdate& page) { return page_install(page); }));
  // Stops at the first failure. The install then consumes the package just downloaded, unless a
  // check in between has reset it.
  table.add(op::download_and_install, on_page([](const shell::AppHandle& app, PageUpdate& page) -> PageAnswer {
              if (auto downloaded = page_download(app, page); !downloaded) return downloaded;
              return page_install(page);
            }));
  return table;
}

// The settings are only validated here; obtain reads them again from the context each time.
shell::Status UpdaterPlugin::initialize(shell::AppHandle& /*app*/, const nlohmann::ordered_json& settings) {
  auto read = settings_of(settings);
  if (!read) return shell::fail(read.error());
  page_ = std::make_shared<PageUpdate>();
  return {};
}

shell::Result<UpdateFacility> UpdaterPlugin::obtain(const shell::AppHandle& app) const {
  const auto& context = app.context();
  const auto& all = context.plugin_settings;
  // When the plugin settings are not an object or have no updater key, settings_of gets null and
  // gives the defaults.
  auto settings = settings_of(all.is_object() && all.contains("updater") ? all["updater"] : nlohmann::ordered_json());
  if (!settings) return shell::fail(settings.error());
  if (settings->endpoints.empty()) return shell::fail("Updater does not have any endpoints set.");

  auto command = shell::current_process_command();
  if (!command) return shell::fail(command.error());
  // The running executable's path must have a parent folder; a bare name fails.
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
  // A custom install step from the options wins. Otherwise Windows uses the installer step, with
  // ShellExecute launching and SYSTEMROOT for msiexec, and other systems use the executable
  // install step.
  if (options_.make_install_step) {
    config->install_step = options_.make_install_step(app);
  } else {
#if defined(_WIN32)
    WindowsInstallOptions windows;
    windows.launcher = make_shell_open_launcher();
    // Both callbacks capture the app handle: cleanup stops the local server, and end_process ends
    // the program with the given code.
    windows.cleanup_before_exit = [app] { stop_local_server(app); };
    windows.end_process = [app](int code) { end_program(app, code); };
    // Without SYSTEMROOT, msi_launch falls back to the bare name msiexec.exe.
    if (const char* root = std::getenv("SYSTEMROOT")) windows.systemroot = root;
    std::error_code ec;
    windows.temp_dir = std::filesystem::temp_directory_path(ec);
    config->install_step = make_windows_install_step(std::move(windows));
#else
    config->install_step =
        make_executable_install_step([app] { stop_local_server(app); }, [app](int code) { end_program(app, code); });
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
  // The loop ends and the plugins release what they hold; once the runtime
  // begins its end this thread returns, so that end need not wait for it.
  app.runtime().wait_until_shut_down();
}

}  // namespace kelnir::updater
