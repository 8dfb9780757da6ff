#pragma once
// What a later launch sends the running instance: its command line and
// working folder as a JSON object {"args": [...], "cwd": "..."}.
#include <optional>
#include <string>

#include "shell/single_instance_lock.hpp"

namespace shell::detail {

std::string encode_launch_request(const LaunchRequest& request);
// Nothing for a text that is not such an object.
std::optional<LaunchRequest> decode_launch_request(const std::string& text);

}  // namespace shell::detail
