#pragma once
// The self-update facility: reads the update settings, asks the update
// server for its release manifest, downloads the offered package, checks its
// minisign signature and hands it to the install step.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "updater/http_client.hpp"
#include "updater/install_step.hpp"
#include "updater/package_file.hpp"
#include "updater/platform.hpp"
#include "shell/semver.hpp"

namespace kelnir::updater {

inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// The "updater" entry of the plugin settings. Refuses an endpoint whose
// scheme is not https with kInsecureEndpointText.
shell::Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& value);

// What one facility object knows: the settings plus the facts of the running
// program.
// A release manifest is a few hundred bytes: 30 seconds for all of it, and
// nothing above 1 MiB is read. The package may be large and the line slow,
// but it must keep moving: at least 1 KiB/s over any 30 seconds, and all of
// it within an hour. It is written to a file as it arrives, and nothing
// above 1 GiB is taken (a release, the server bundle and Node.js within it,
// is about a tenth of that): an endless body once filled the memory.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
inline constexpr TransferLimits kManifestLimits{std::chrono::seconds(30), std::chrono::seconds(30), 1, 1024 * 1024};
inline constexpr TransferLimits kDownloadLimits{std::chrono::hours(1), std::chrono::seconds(30), 1024,
                                                kMaxPackageBytes};

struct FacilityConfig {
  UpdaterSettings settings;
  shell::Semver current_version;
  std::string product_name;
  PlatformFacts platform;
  std::vector<std::string> arguments;  // the program's, without its path
  HttpOptions http;
  TransferLimits manifest_limits = kManifestLimits;
  TransferLimits download_limits = kDownloadLimits;
  std::shared_ptr<InstallStep> install_step;
};

struct OfferedUpdate {
  std::string version;  // canonical semantic version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string package_url;
  std::string signature;
  std::shared_ptr<const FacilityConfig> config;
};

using ProgressCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

class UpdateFacility {
 public:
  explicit UpdateFacility(std::shared_ptr<const FacilityConfig> config) : config_(std::move(config)) {}

  // nullopt: no newer version. Fails with the facility's texts.
  shell::Result<std::optional<OfferedUpdate>> check() const;

 private:
  std::shared_ptr<const FacilityConfig> config_;
};

// A downloaded package whose minisign signature verified with the configured
// key, kept in its file until the last copy goes. Only download_verified
// makes one, so nothing else can be installed.
class VerifiedPackage {
 public:
  const std::string& version() const { return version_; }
  std::uint64_t size() const { return file_->size(); }
  const std::filesystem::path& file() const { return file_->path(); }

 private:
  VerifiedPackage(std::shared_ptr<PackageFile> file, std::string version)
      : file_(std::move(file)), version_(std::move(version)) {}
  std::shared_ptr<PackageFile> file_;
  std::string version_;
  friend shell::Result<VerifiedPackage> download_verified(const OfferedUpdate&, const ProgressCallback&,
                                                          const FinishedCallback&);
  friend shell::Status install_verified(const OfferedUpdate&, VerifiedPackage);
};

// Downloads the offered package into a file of a private temporary folder
// and verifies it with the configured key. A package over the download
// limit's size is refused and its file removed.
shell::Result<VerifiedPackage> download_verified(const OfferedUpdate& update, const ProgressCallback& progress,
                                                 const FinishedCallback& finished);

// Runs the install step on a verified package of `update`.
shell::Status install_verified(const OfferedUpdate& update, VerifiedPackage package);

// Downloads the package, verifies it with the configured key and only then
// runs the install step.
shell::Status download_and_install(const OfferedUpdate& update, const ProgressCallback& progress,
                                   const FinishedCallback& finished);

// Content-Length as a total size: decimal, optionally after "+", fitting in
// 64 bits; anything else gives none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The endpoint with its placeholders filled in ({{current_version}},
// {{target}}, {{arch}}, {{bundle_type}} and their percent-encoded forms).
std::string fill_endpoint(std::string endpoint, const shell::Semver& current, const PlatformFacts& platform);

}  // namespace kelnir::updater
