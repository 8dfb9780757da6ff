#pragma once
// The two per-user records (settings and keys), the deployment mode inside the
// settings, their defaults and the installation id.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelnir::settings {

// Production endpoint of the remote API: default of `api_url` and the
// replacement for an empty or outdated address.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.kelnir.example";
// Staging endpoint of the remote API: default of `cloud_api_url`.
inline constexpr std::string_view DEFAULT_CLOUD_API_URL = "https://staging-api.kelnir.example";
// The former default endpoint, a cloud container host; treated as outdated.
inline constexpr std::string_view LEGACY_API_URL =
    "https://kelnir-ostrel-api.happyfield-4b7c2e91.containers-cloud.example";

static_assert(DEFAULT_API_URL.size() == 26);
static_assert(DEFAULT_CLOUD_API_URL.size() == 34);
static_assert(LEGACY_API_URL.size() == 70);

// Fixed first word of every installation id: the name of our window-shell layer.
inline constexpr std::string_view CLIENT_ID_PREFIX = "shell";

enum class DeploymentMode { standalone, lan_client, lan_hub, web_only };

struct AppConfig {
  std::string api_url;
  std::string cloud_api_url;
  DeploymentMode deployment_mode = DeploymentMode::standalone;
  std::string client_id;
  std::uint64_t sync_interval_secs = 30;
  std::uint64_t backup_interval_mins = 30;
  std::string hub_url;
  std::string facility_id;
  std::string organization_id;
  bool setup_completed = false;

  bool operator==(const AppConfig&) const = default;
};

struct KeyStore {
  std::string db_encryption_key;
  std::string fernet_key;
  std::string cloud_config_envelope;
  std::string saved_username;
  std::string saved_password;

  bool operator==(const KeyStore&) const = default;
};

// The bare lower-case name of a mode ("standalone", "lan_client", ...).
std::string_view deployment_mode_name(DeploymentMode mode);
// Exact, case-sensitive match of one of the four names.
std::optional<DeploymentMode> deployment_mode_variant_from_name(std::string_view name);
// "unknown variant `{name}`, expected one of `standalone`, `lan_client`, ..."
std::string unknown_variant_text(std::string_view name);

// A new installation id: "shell-<unix ms>-<unix ns in lower-case hex>".
std::string generate_client_id();
// The same from two given clock readings (the first gives the milliseconds,
// the second the nanoseconds); readings before 1970 count as 0.
std::string format_client_id(std::chrono::system_clock::time_point millis_reading,
                             std::chrono::system_clock::time_point nanos_reading);

std::string default_cloud_api_url();
// The defaults record, with a fresh installation id each call.
AppConfig default_app_config();

}  // namespace kelnir::settings
