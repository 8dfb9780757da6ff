#pragma once
// What one discovery keeps of the replies it receives: announcements that
// name a hub and an http(s) address, the first of each (hub_id, url) pair,
// in order of arrival.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hub_discovery/discovered_hub.hpp"
#include "shell/utf8.hpp"

namespace kelnir::hub_discovery {

// Removes every Unicode White_Space character at both ends of valid UTF-8.
inline std::string_view trim_white_space(std::string_view text) { return shell::trim_unicode_white_space(text); }

// A hub we can use: a hub_id and a url that are not blank, and a url that
// starts with "http://" or "https://" exactly as sent.
bool is_usable_announcement(const DiscoveredHub& hub);

class HubCollector {
 public:
  // One received datagram; unreadable, unusable and repeated announcements
  // are dropped without a word. True when the record was kept.
  bool offer(std::string_view datagram);

  const std::vector<DiscoveredHub>& hubs() const { return hubs_; }
  std::vector<DiscoveredHub> take() { return std::move(hubs_); }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
      const std::size_t a = std::hash<std::string>{}(p.first);
      return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  std::vector<DiscoveredHub> hubs_;
  std::unordered_set<std::pair<std::string, std::string>, PairHash> seen_;  // (hub_id, url) as received
};

}  // namespace kelnir::hub_discovery
