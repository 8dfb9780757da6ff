#pragma once
// Waiting for the local server's health answer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "sidecar/listener_owner.hpp"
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

inline constexpr std::string_view HEALTH_ROUTE = "/api/desktop-health";

// The status code of a health reply from the first bytes read of it: the
// first 12 must be "HTTP/1.1 " or "HTTP/1.0 " and three digits; none
// otherwise.
std::optional<int> health_reply_status(std::string_view first_read);

// One health request to 127.0.0.1:port; the status code of the reply (see
// health_reply_status), none when no reply came.
std::optional<int> probe_sidecar_status(std::uint16_t port);

// True when the reply to one health request is status 200.
inline bool probe_sidecar_health(std::uint16_t port) { return probe_sidecar_status(port) == 200; }

// Whether the socket listening on `port` belongs to the server process
// `server` (0 when none is held) or its descendants; the error says why not.
using ListenerOwnerCheck = std::function<shell::Status(pid_t server, std::uint16_t port)>;

// Sends the health request until the server answers 200 (success), its
// process ends ("Sidecar exited prematurely with {}. {}") or `bound` has
// passed ("Sidecar did not become ready on port {} within {}s. {}"). A 200
// counts only when `owner_check` confirms the listener is the server's;
// an answer from anyone else is treated as no answer, and its reason leads
// the error text when the wait fails. The first 404 of the server's own is
// logged once: the bundle lacks the health route, and the wait will only
// end at its bound.
shell::Status wait_for_sidecar_ready(SidecarState& state, std::chrono::milliseconds bound,
                                     const std::optional<std::filesystem::path>& stderr_log,
                                     const ListenerOwnerCheck& owner_check = confirm_listener_owner);

// "Check ... for details." or the last 2000 characters of the error log.
std::string sidecar_stderr_hint(const std::optional<std::filesystem::path>& stderr_log);

}  // namespace kelnir::sidecar
