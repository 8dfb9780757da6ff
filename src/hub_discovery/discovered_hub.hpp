#pragma once
// One hub's announcement as it arrived, and how it travels: read from a
// reply datagram, written into the `discover_hubs` answer.
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::hub_discovery {

// Members in this order everywhere: the array form of a reply and the
// written object.
struct DiscoveredHub {
  std::string url;
  std::string facility_id;
  std::string facility_name;
  std::string hub_id;
  std::string version;

  bool operator==(const DiscoveredHub&) const = default;
};

// The whole payload of one datagram: exactly one JSON object (the five
// members as strings, in any order, extra members ignored) or an array of
// the five strings in member order, with only JSON white space around it.
// The error holds a reason; nothing of it leaves the discovery.
shell::Result<DiscoveredHub> parse_hub_reply(std::string_view payload);

// Appends the record as one compact JSON object, members in declaration
// order.
void serialize_discovered_hub(const DiscoveredHub& hub, std::string& out);

// "[", the records separated by ",", "]".
std::string serialize_hub_list(std::span<const DiscoveredHub> hubs);

}  // namespace kelnir::hub_discovery
