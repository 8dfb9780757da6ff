#pragma once
// The text forms of `AppConfig`: the 12-line file, the compact answer of
// `get_app_config`, the JSON form of a mode, and the strict file reader.
#include <string>
#include <string_view>

#include "settings/records.hpp"
#include "shell/result.hpp"

namespace kelnir::settings {

// The whole text of config.json (no line feed after the closing brace).
std::string serialize_app_config_pretty(const AppConfig& config);
// One line, no white space at all.
std::string serialize_app_config(const AppConfig& config);
// The mode's name between double quotes.
std::string serialize_deployment_mode(DeploymentMode mode);
// The whole file text to a record; the error text only describes the fault.
shell::Result<AppConfig> parse_app_config(std::string_view text);

}  // namespace kelnir::settings
