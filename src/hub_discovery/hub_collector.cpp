/*
 * Decides which parsed replies a discovery keeps.
 */
#include "hub_discovery/hub_collector.hpp"

namespace kelnir::hub_discovery {

bool is_usable_announcement(const DiscoveredHub& hub) {
  if (trim_white_space(hub.hub_id).empty()) return false;
  if (trim_white_space(hub.url).empty()) return false;
  return hub.url.starts_with("http://") || hub.url.starts_with("https://");
}

bool HubCollector::offer(std::string_view datagram) {
  // Checked before parsing, so once the limit is reached a datagram costs no parsing.
  if (hubs_.size() >= MAX_DISCOVERED_HUBS) return false;
  auto hub = parse_hub_reply(datagram);
  if (!hub || !is_usable_announcement(*hub)) return false;
  // The key is the untrimmed (hub_id, url) pair, so the same hub at another url is kept as a
  // second record.
  if (!seen_.emplace(hub->hub_id, hub->url).second) return false;
  hubs_.push_back(std::move(*hub));
  return true;
}

}  // namespace kelnir::hub_discovery
