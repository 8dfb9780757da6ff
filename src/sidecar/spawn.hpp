#pragma once
// Starting the local server: port, bundle, Node.js program, environment,
// log files, and recording the process and port in SidecarState.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/result.hpp"
#include "shell/runtime.hpp"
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

// Where the fallback port the last server got is kept: the local data folder, beside
// the web view's data that the port's origin owns.
inline constexpr std::string_view LAST_PORT_FILE = "sidecar-port";

// 50872 when it can be bound on 127.0.0.1, else `remembered` when it can,
// else a port the system assigns. No socket stays open.
shell::Result<std::uint16_t> choose_sidecar_port(std::optional<std::uint16_t> remembered = std::nullopt);
std::optional<std::uint16_t> remembered_sidecar_port(const shell::PathResolver& paths);
void remember_sidecar_port(const shell::PathResolver& paths, std::uint16_t port);

// A log's copy of the run before: "sidecar-stderr.log" ->
// "sidecar-stderr.previous.log".
std::filesystem::path previous_log_path(const std::filesystem::path& log);
// Renames `log` to its previous_log_path, replacing the copy of the run
// before it; nothing when `log` does not exist. A log still open elsewhere
// is waited for a few seconds (less when `runtime` ends meanwhile); failing
// that, a warning is logged.
void keep_previous_log(const std::filesystem::path& log, const shell::AsyncRuntime& runtime);

// The bundled Node.js (binaries/<name>, then <name> in the resource folder),
// else "node" from the search path.
std::string node_program(const std::filesystem::path& resource_dir);

// Standard output log first, standard error log second; creates nothing.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sidecar_log_paths(
    const shell::PathResolver& paths);
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sidecar_log_paths(const shell::AppHandle& app);

// Prepares the bundle and starts the server; returns its port. On failure
// `concerned` names the file or folder the failure is about, when one is.
shell::Result<std::uint16_t> spawn_sidecar(SidecarState& state, const shell::AppHandle& app,
                                           std::optional<std::filesystem::path>& concerned);
shell::Result<std::uint16_t> spawn_sidecar(SidecarState& state, const shell::AppHandle& app);

}  // namespace kelnir::sidecar
