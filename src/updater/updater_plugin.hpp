#pragma once
// The "updater" facility of the window shell: takes the update settings at
// start-up (refusing endpoints that are not https) and gives the updater's
// routines one facility object per run.
//
// Page calls ("updater:<operation>", no arguments), over the same endpoint,
// TLS rules and signature check as the program's own update path:
//   check                 -> null | {version, currentVersion, date, notes}
//   download              -> null; downloads the update the last check offered
//                            and verifies its signature; progress reaches the
//                            page as "updater://download-progress" events
//                            {received, total} (total null when unknown)
//   install               -> installs the verified download (the local server
//                            is stopped and the program ends for the installer)
//   download-and-install  -> both
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "shell/app.hpp"
#include "updater/facility.hpp"

namespace kelnir::updater {

struct UpdaterOptions {
  // CA file trusted for the update server instead of the system's store
  // (tests only; verification is never switched off).
  std::optional<std::filesystem::path> ca_file;
  TransferLimits manifest_limits = kManifestLimits;
  TransferLimits download_limits = kDownloadLimits;
  // The platform this program installs packages for (default: this one).
  std::optional<PlatformFacts> platform;
  // The step that runs a verified package (default: the installer
  // executable, after which the program ends with exit code 0).
  std::function<std::shared_ptr<InstallStep>(const shell::AppHandle&)> make_install_step;
};

class UpdaterPlugin final : public shell::Plugin {
 public:
  UpdaterPlugin() = default;
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }
  shell::Status initialize(shell::AppHandle& app, const nlohmann::ordered_json& settings) override;
  shell::OperationTable operations() override;

  // A new facility object for one run, from the settings as configured now.
  shell::Result<UpdateFacility> obtain(const shell::AppHandle& app) const;

  struct PageUpdate;  // what the page's calls share
  using PageAnswer = shell::Result<nlohmann::ordered_json>;
  using PageBody = PageAnswer (*)(const shell::AppHandle&, PageUpdate&);

 private:
  shell::OperationBody on_page(PageBody body);
  UpdaterOptions options_;
  std::shared_ptr<PageUpdate> page_;  // made by initialize
};

inline constexpr std::string_view kDownloadProgressEvent = "updater://download-progress";

// Looks the plugin up through the application and obtains a facility object.
shell::Result<UpdateFacility> obtain_facility(const shell::AppHandle& app);

// Asks the shell to end the program with `code` and waits until the
// application's runtime begins its end. A thread of the runtime's pools only;
// its caller then goes no further (the runtime is shut down).
void end_program(const shell::AppHandle& app, int code);

}  // namespace kelnir::updater
