#pragma once
// A network namespace of the test process's own, so that the real broadcast
// to 255.255.255.255 reaches only a fake hub inside it and never a real
// network.
#include <optional>
#include <string>

namespace kelnir::hub_discovery::testing {

// Moves the calling process, while it has only one thread, into a new
// network namespace with the loopback interface up. nullopt on success,
// otherwise why not (no privilege, no namespace support).
std::optional<std::string> enter_private_network();

// Why the process is not in a private network (nullopt: it is).
std::optional<std::string> private_network_failure();

// True when the process sits in a namespace made by enter_private_network
// and that namespace still holds nothing but the loopback interface.
bool in_private_network();

// Adds or removes the route that carries the limited broadcast over the
// loopback interface. Only inside the private network.
bool set_broadcast_route(bool present);

}  // namespace kelnir::hub_discovery::testing
