#pragma once
// Finding the facility's hub servers: one UDP broadcast, then every reply
// until the listening time is over.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub_discovery/discovered_hub.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"

namespace kelnir::hub_discovery {

inline constexpr std::string_view DISCOVERY_REQUEST = "KELNIR_DISCOVER";  // 15 bytes, no terminator
inline constexpr std::uint16_t DISCOVERY_PORT = 19088;
inline constexpr std::size_t DISCOVERY_RECEIVE_BUFFER = 2048;
inline constexpr std::uint64_t DEFAULT_DISCOVERY_TIMEOUT_MS = 3500;
inline constexpr std::uint64_t MAX_DISCOVERY_TIMEOUT_MS = 10000;

// The page's `timeoutMs` (nullopt: not given) as a listening time of 1 to
// 10000 ms.
std::chrono::milliseconds listening_time(std::optional<std::uint64_t> timeout_ms);

// Broadcasts the request to 255.255.255.255:19088 and collects the usable,
// first-of-their-kind announcements until the listening time after the send
// is over. Blocks for the whole listening time; only for the blocking pool.
shell::Result<std::vector<DiscoveredHub>> discover_lan_hubs(std::chrono::milliseconds listening_time);

// The `discover_hubs` command body: the listening time from `timeout_ms`,
// the exchange on the runtime's blocking pool, and the answer as the compact
// JSON array of the hubs found, or the rejection text.
shell::Result<std::string> run_discover_hubs(shell::AsyncRuntime& runtime, std::optional<std::uint64_t> timeout_ms);
shell::Result<std::string> discover_hubs(const shell::AppHandle& app, std::optional<std::uint64_t> timeout_ms);

// The same without blocking the caller: `done` gets the answer or the
// rejection text once, on the thread that ends the exchange. For a task that
// must not hold a runtime worker while the exchange runs.
using DiscoveryDone = std::function<void(shell::Result<std::string>)>;
void start_discover_hubs(shell::AsyncRuntime& runtime, std::optional<std::uint64_t> timeout_ms, DiscoveryDone done);

}  // namespace kelnir::hub_discovery
