#pragma once
// Starting the local server: port, bundle, Node.js program, environment,
// log files, and recording the process and port in SidecarState.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/result.hpp"
#include "sidecar/sidecar_state.hpp"

namespace shell {
class AppHandle;
class PathResolver;
}  // namespace shell

namespace kelnir::sidecar {

inline constexpr std::uint16_t PREFERRED_SIDECAR_PORT = 50872;
inline constexpr std::string_view SIDECAR_HOST = "127.0.0.1";
inline constexpr std::string_view SIDECAR_SCRIPT = "server.js";
#ifdef _WIN32
inline constexpr std::string_view BUNDLED_NODE_NAME = "node-x86_64-pc-windows-msvc.exe";
#else
inline constexpr std::string_view BUNDLED_NODE_NAME = "node-x86_64-unknown-linux-gnu";
#endif
inline constexpr std::string_view FALLBACK_NODE_PROGRAM = "node";
inline constexpr std::string_view SIDECAR_STDOUT_LOG = "sidecar-stdout.log";
inline constexpr std::string_view SIDECAR_STDERR_LOG = "sidecar-stderr.log";

// 50872 when it can be bound on 127.0.0.1, else a port the system assigns.
// No socket stays open.
shell::Result<std::uint16_t> choose_sidecar_port();

// The bundled Node.js (binaries/<name>, then <name> in the resource folder),
// else "node" from the search path.
std::string node_program(const std::filesystem::path& resource_dir);

// Standard output log first, standard error log second; creates nothing.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sidecar_log_paths(
    const shell::PathResolver& paths);
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sidecar_log_paths(const shell::AppHandle& app);

// Prepares the bundle and starts the server; returns its port.
shell::Result<std::uint16_t> spawn_sidecar(SidecarState& state, const shell::AppHandle& app);

}  // namespace kelnir::sidecar
