#pragma once
// Parsing and serialisation of absolute URLs after the WHATWG URL Standard,
// for the links handed to the page. Covers what links of our own scheme and
// of the web schemes use: special and non-special schemes, credentials, ASCII
// and IPv4 hosts, ports, dot segments, opaque paths and the percent-encode
// sets. Hosts with non-ASCII letters (which would need IDNA) and IPv6
// literals are refused rather than guessed.
#include <optional>
#include <string>
#include <string_view>

namespace kelnir {

// The serialisation of `input` parsed without a base URL, or nothing when it
// is not a valid absolute URL.
std::optional<std::string> serialize_absolute_url(std::string_view input);

}  // namespace kelnir
