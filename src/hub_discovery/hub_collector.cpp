#include "hub_discovery/hub_collector.hpp"

#include <cstdint>

namespace kelnir::hub_discovery {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Code point of the (valid) sequence that starts at `text[i]`, and its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (length > text.size() - i) length = 1;
  std::uint32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, length};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, length] = decode_at(text, 0);
    if (!is_white_space(cp)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [cp, length] = decode_at(text, start);
    if (!is_white_space(cp)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool is_usable_announcement(const DiscoveredHub& hub) {
  if (trim_white_space(hub.hub_id).empty()) return false;
  if (trim_white_space(hub.url).empty()) return false;
  return hub.url.starts_with("http://") || hub.url.starts_with("https://");
}

bool HubCollector::offer(std::string_view datagram) {
  auto hub = parse_hub_reply(datagram);
  if (!hub || !is_usable_announcement(*hub)) return false;
  if (!seen_.emplace(hub->hub_id, hub->url).second) return false;
  hubs_.push_back(std::move(*hub));
  return true;
}

}  // namespace kelnir::hub_discovery
