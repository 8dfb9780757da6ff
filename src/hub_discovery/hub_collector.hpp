#pragma once
// What one discovery keeps of the replies it receives: announcements that
// name a hub and an http(s) address, the first of each (hub_id, url) pair,
// in order of arrival, and at most MAX_DISCOVERED_HUBS of them.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hub_discovery/discovered_hub.hpp"
#include "shell/utf8.hpp"

namespace kelnir::hub_discovery {

// Distinct hubs one discovery keeps; later ones are dropped. No site runs
// anywhere near this many, while a peer sending distinct announcements for
// the whole listening time once made one call hold 200,000 of them (1.4 GiB).
// With replies of at most 2048 bytes, the answer stays within about 2 MiB.
inline constexpr std::size_t MAX_DISCOVERED_HUBS = 1024;

// Removes every Unicode White_Space character at both ends of valid UTF-8.
inline std::string_view trim_white_space(std::string_view text) { return shell::trim_unicode_white_space(text); }

// A hub we can use: a hub_id and a url that are not blank, and a url that
// starts with "http://" or "https://" exactly as sent.
bool is_usable_announcement(const DiscoveredHub& hub);

class HubCollector {
 public:
  // One received datagram; unreadable, unusable and repeated announcements
  // are dropped without a word, and so is every one once MAX_DISCOVERED_HUBS
  // are kept. True when the record was kept.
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
