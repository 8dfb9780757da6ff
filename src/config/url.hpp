#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::config {

// An absolute http(s) address split into its parts. Enough for the built-in
// addresses; not a general URL parser (no user info, no percent decoding).
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;
  std::string path_and_query;  // "/" when the address names none

  std::string text() const;
};

shell::Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace kelnir::config
