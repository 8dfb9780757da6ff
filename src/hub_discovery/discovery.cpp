/*
 * Runs the hub discovery exchange and wraps it as the discover_hubs command. discover_lan_hubs_at
 * opens a socket on a system-chosen port and broadcasts the request. It then feeds replies into a
 * HubCollector until the deadline passes. The command paths run that exchange on the blocking
 * pool, either waiting for it or handing its outcome to a callback, and both paths turn the result
 * into one answer text.
 */
#include "hub_discovery/discovery.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "hub_discovery/blocking_task.hpp"
#include "hub_discovery/hub_collector.hpp"
#include "hub_discovery/lan_exchange.hpp"
#include "hub_discovery/udp_socket.hpp"

namespace kelnir::hub_discovery {
namespace {

constexpr Ipv4Endpoint kLimitedBroadcast{0xFFFFFFFFu, DISCOVERY_PORT};

using Hubs = std::vector<DiscoveredHub>;

}  // namespace

std::chrono::milliseconds listening_time(std::optional<std::uint64_t> timeout_ms) {
  // For example: nullopt gives 3500 ms, 0 gives 1 ms, and 60000 gives 10000 ms.
  const auto ms =
      std::clamp<std::uint64_t>(timeout_ms.value_or(DEFAULT_DISCOVERY_TIMEOUT_MS), 1, MAX_DISCOVERY_TIMEOUT_MS);
  return std::chrono::milliseconds(ms);
}

shell::Result<Hubs> discover_lan_hubs_at(std::chrono::milliseconds listening, Ipv4Endpoint destination) {
  auto socket = UdpSocket::bind_any();
  if (!socket) return shell::fail("Could not open UDP discovery socket: " + socket.error());
  if (auto on = socket->enable_broadcast(); !on) return shell::fail("Could not enable UDP broadcast: " + on.error());
  if (auto sent = socket->send_to(DISCOVERY_REQUEST, destination); !sent)
    return shell::fail("Could not broadcast hub discovery: " + sent.error());

  // Listening starts once the request is out.
  const auto deadline = std::chrono::steady_clock::now() + listening;
  HubCollector collector;
  std::array<char, DISCOVERY_RECEIVE_BUFFER> buffer{};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Each receive waits at most the time left, so a steady stream of replies still ends near the
    // deadline.
    if (auto set = socket->set_receive_timeout(deadline - now); !set)
      return shell::fail("Could not set UDP discovery timeout: " + set.error());
    auto received = socket->receive(buffer);
    // Any other receive error drops the hubs gathered so far and fails the whole discovery.
    if (!received) return shell::fail("Hub discovery receive failed: " + received.error());
    using Kind = UdpSocket::Received::Kind;
    // No datagram came before the deadline; listening ends with what was collected.
    if (received->kind == Kind::timed_out) break;
    // A signal cut the wait short. The deadline check at the top of the loop still bounds the
    // retries.
    if (received->kind == Kind::interrupted) continue;
    // A reply longer than the buffer is cut by the system; it is skipped
    // like any other unreadable reply instead of being read in part.
    if (received->truncated) continue;
    collector.offer(std::string_view(buffer.data(), received->size));
  }
  return collector.take();
}

shell::Result<Hubs> discover_lan_hubs(std::chrono::milliseconds listening) {
  return discover_lan_hubs_at(listening, kLimitedBroadcast);
}

namespace {

// Two layers of failure: the outer one is the task's own (cancelled or panicked) and gets a
// prefix, and the inner one is the exchange's text, passed on unchanged.
shell::Result<std::string> discovery_answer(BlockingOutcome<shell::Result<Hubs>> outcome) {
  if (!outcome) return shell::fail("Hub discovery task failed: " + outcome.error());
  if (!*outcome) return shell::fail(std::move(outcome->error()));
  return serialize_hub_list(**outcome);
}

}  // namespace

// The listening time is worked out on the caller's thread before the work is queued.
void start_discover_hubs(shell::AsyncRuntime& runtime, std::optional<std::uint64_t> timeout_ms, DiscoveryDone done) {
  const auto listening = listening_time(timeout_ms);
  start_blocking<shell::Result<Hubs>>(
      runtime, [listening] { return discover_lan_hubs(listening); },
      [done = std::move(done)](BlockingOutcome<shell::Result<Hubs>> outcome) {
        done(discovery_answer(std::move(outcome)));
      });
}

shell::Result<std::string> run_discover_hubs(shell::AsyncRuntime& runtime, std::optional<std::uint64_t> timeout_ms) {
  const auto listening = listening_time(timeout_ms);
  return discovery_answer(
      run_blocking<shell::Result<Hubs>>(runtime, [listening] { return discover_lan_hubs(listening); }));
}

shell::Result<std::string> discover_hubs(const shell::AppHandle& app, std::optional<std::uint64_t> timeout_ms) {
  return run_discover_hubs(app.runtime(), timeout_ms);
}

}  // namespace kelnir::hub_discovery
