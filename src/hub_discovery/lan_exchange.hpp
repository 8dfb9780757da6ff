#pragma once
// The discovery exchange with its destination as a parameter. The program
// always uses the limited broadcast address (discover_lan_hubs); tests point
// it at a fake hub on loopback so that nothing is broadcast on a real
// network.
#include <chrono>
#include <vector>

#include "hub_discovery/discovered_hub.hpp"
#include "hub_discovery/udp_socket.hpp"
#include "shell/result.hpp"

namespace kelnir::hub_discovery {

shell::Result<std::vector<DiscoveredHub>> discover_lan_hubs_at(std::chrono::milliseconds listening_time,
                                                               Ipv4Endpoint destination);

}  // namespace kelnir::hub_discovery
