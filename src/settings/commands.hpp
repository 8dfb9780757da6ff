#pragma once
// Bodies of the page's settings and key commands. Each takes the settings
// folder and the arguments the command bridge has already read, and answers a
// value or the English text that rejects the page's call. Refusals of the
// input come before any file is touched.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "settings/data_folder.hpp"
#include "settings/random_source.hpp"
#include "settings/records.hpp"
#include "settings/text_rules.hpp"
#include "shell/result.hpp"

namespace kelnir::settings {

inline constexpr std::size_t DB_ENCRYPTION_KEY_BYTES = 32;
inline constexpr std::size_t FERNET_KEY_LENGTH = 44;
inline constexpr std::size_t MAX_CLOUD_CONFIG_ENVELOPE_BYTES = 65536;

// --- settings (config.json) ---
shell::Result<std::string> get_api_url(const DataFolder& folder);
shell::Result<std::string> set_api_url(const DataFolder& folder, std::string_view url);
shell::Result<std::string> set_hub_url(const DataFolder& folder, std::string_view url);
shell::Status save_hub_config(const DataFolder& folder, std::string_view hub_url, std::string_view facility_id,
                              std::string_view organization_id);
shell::Result<bool> is_first_run(const DataFolder& folder);
// The bridge answers it with `serialize_app_config` (settings/config_format.hpp).
shell::Result<AppConfig> get_app_config(const DataFolder& folder);
shell::Result<std::string> get_installation_id(const DataFolder& folder);
// Answers the mode's JSON text, quotes included ("\"lan_hub\"").
shell::Result<std::string> set_deployment_mode(const DataFolder& folder, DeploymentMode mode);
shell::Status set_sync_interval(const DataFolder& folder, std::uint64_t seconds);
shell::Status set_backup_interval(const DataFolder& folder, std::uint64_t minutes);
shell::Status set_facility_id(const DataFolder& folder, std::string_view facility_id);
shell::Status set_organization_id(const DataFolder& folder, std::string_view organization_id);

// --- keys (keystore.json) ---
shell::Result<std::string> get_db_encryption_key(const DataFolder& folder,
                                                 const RandomSource& random = os_random_source());
shell::Result<std::string> get_fernet_key(const DataFolder& folder);
shell::Status set_fernet_key(const DataFolder& folder, std::string_view key);
// (saved_username, saved_password)
shell::Result<std::pair<std::string, std::string>> get_credentials(const DataFolder& folder);
shell::Status store_credentials(const DataFolder& folder, std::string_view username, std::string_view password);
shell::Status clear_credentials(const DataFolder& folder);
shell::Result<std::string> get_cloud_config_envelope(const DataFolder& folder);
shell::Status store_cloud_config_envelope(const DataFolder& folder, std::string_view envelope);

}  // namespace kelnir::settings
