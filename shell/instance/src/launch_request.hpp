#pragma once
// What a later launch sends the running instance: its command line and
// working folder as a JSON object {"args": [...], "cwd": "..."}.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "instance_claim.h"
#include "shell/single_instance_lock.hpp"

namespace shell::detail {

// The hand-over's terms, the same for both kinds of lock.
inline constexpr std::string_view kLogTarget = "shell::single_instance";
inline constexpr std::size_t kMaxRequestBytes = INSTANCE_CLAIM_MAX_REQUEST_BYTES;
// How long a later launch keeps trying to reach the instance that holds the lock.
inline constexpr auto kHandOverPatience = std::chrono::seconds(5);
// The whole exchange of one connection, however the bytes trickle in.
inline constexpr auto kConnectionDeadline = std::chrono::seconds(5);
// The running instance's answer to a launch it took over.
inline constexpr std::string_view kConfirmation = "ok\n";

std::string encode_launch_request(const LaunchRequest& request);
// Nothing for a text that is not such an object.
std::optional<LaunchRequest> decode_launch_request(const std::string& text);

}  // namespace shell::detail
