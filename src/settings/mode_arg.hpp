#pragma once
// Reading the `mode` argument of `set_deployment_mode` from the page's JSON
// value. A failure is the bare reason; the command bridge puts it into its
// "invalid args `mode` for command `set_deployment_mode`: {}" frame.
#include <nlohmann/json.hpp>

#include <string>

#include "settings/records.hpp"
#include "shell/result.hpp"

namespace kelnir::settings {

// A string naming a mode, or an object with exactly one member whose name is
// a mode and whose value is null.
shell::Result<DeploymentMode> deployment_mode_from_command_arg(const nlohmann::json& value);

inline shell::Result<DeploymentMode> read_deployment_mode(const nlohmann::json& value) {
  return deployment_mode_from_command_arg(value);
}

// How a rejection describes an offending JSON value: "null", "boolean `true`",
// "integer `-5`", "floating point `1.5`", "string \"30\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace kelnir::settings
