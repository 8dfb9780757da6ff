#pragma once
// The only reader and writer of config.json and keystore.json. Loads never
// fail (defaults on any problem); saves replace the whole file atomically and
// answer an English text on failure. One process-wide lock orders every load
// and save.
#include <filesystem>
#include <string_view>

#include "settings/data_folder.hpp"
#include "settings/records.hpp"
#include "shell/result.hpp"

namespace kelnir::settings {

inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";
inline constexpr std::string_view KEYSTORE_FILE_NAME = "keystore.json";

// Both create the folder (and parents) when missing.
shell::Result<std::filesystem::path> config_path(const DataFolder& folder);
shell::Result<std::filesystem::path> keystore_path(const DataFolder& folder);

AppConfig load_config(const DataFolder& folder);
shell::Status save_config(const DataFolder& folder, const AppConfig& config);
KeyStore load_keystore(const DataFolder& folder);
shell::Status save_keystore(const DataFolder& folder, const KeyStore& keys);

// True while the first-run setup is still to be done.
bool check_first_run(const DataFolder& folder);

// Trims Unicode white space at both ends, drops trailing slashes, and answers
// DEFAULT_API_URL for an empty or outdated address.
std::string normalize_api_url(std::string_view url);

}  // namespace kelnir::settings
