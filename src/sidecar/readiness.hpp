#pragma once
// Waiting for the local server's health answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "sidecar/sidecar_state.hpp"

namespace kelnir::sidecar {

inline constexpr std::chrono::seconds SIDECAR_READY_WAIT{600};
inline constexpr std::chrono::milliseconds SIDECAR_POLL_INTERVAL_MS{250};
inline constexpr std::chrono::milliseconds SIDECAR_PROBE_TIMEOUT_MS{500};
inline constexpr std::chrono::milliseconds SIDECAR_PROBE_READ_TIMEOUT_MS{1500};
inline constexpr std::size_t HEALTH_PROBE_READ_BYTES = 32;
inline constexpr std::size_t STDERR_TAIL_CHARS = 2000;

inline constexpr std::string_view HEALTH_REQUEST =
    "GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// One health request to 127.0.0.1:port; true when the first read of the
// reply starts with "HTTP/1.1 200" or "HTTP/1.0 200".
bool probe_sidecar_health(std::uint16_t port);

// Sends the health request until the server answers 200 (success), its
// process ends ("Sidecar exited prematurely with {}. {}") or `bound` has
// passed ("Sidecar did not become ready on port {} within {}s. {}").
shell::Status wait_for_sidecar_ready(SidecarState& state, std::chrono::milliseconds bound,
                                    const std::optional<std::filesystem::path>& stderr_log);

// "Check ... for details." or the last 2000 characters of the error log.
std::string sidecar_stderr_hint(const std::optional<std::filesystem::path>& stderr_log);

}  // namespace kelnir::sidecar
