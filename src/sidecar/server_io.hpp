#pragma once
// The system calls of the server start: the loopback port probe and the
// server's log files.
#include <cstdint>
#include <filesystem>

#include "shell/result.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

// Binds a listening socket on 127.0.0.1:port (0: any), closes it and answers
// the bound port; "Failed to bind to a free port" or "Failed to get local
// address" otherwise.
shell::Result<std::uint16_t> probe_loopback_port(std::uint16_t port);

// Creates or empties a server log for writing, readable by this user only
// (Windows: the profile's own rights); an empty owner when it cannot open,
// which sends the stream to the null device.
UniqueFd open_server_log(const std::filesystem::path& path);

}  // namespace kelnir::sidecar
