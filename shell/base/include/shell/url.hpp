#pragma once
// The one reader of addresses: parsing and serialisation of absolute URLs
// after the WHATWG URL Standard. Every decision about a page's address (which
// pages get the page object, the permission check, deep links, update
// endpoints) reads it here, so no two parts of the program can disagree on
// what an address names. Covers what links of our own scheme and of the web
// schemes use: special and non-special schemes, credentials, ASCII and IPv4
// hosts, ports, dot segments, opaque paths and the percent-encode sets. Hosts
// with non-ASCII letters (which would need IDNA) and IPv6 literals are
// refused rather than guessed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct Url {
  std::string href;                   // the serialisation
  std::string scheme;                 // lower case, without ':'
  std::optional<std::string> host;    // serialised; none for an opaque path (data:, about:)
  std::optional<std::uint16_t> port;  // only when it is not the scheme's default
  std::string path;                   // serialised
};

// `input` parsed without a base URL, or nothing when it is not a valid
// absolute URL.
std::optional<Url> parse_url(std::string_view input);

// The serialisation of `input`, or nothing when it is not a valid absolute URL.
std::optional<std::string> serialize_absolute_url(std::string_view input);

// "scheme://host[:port]" of an address with a host other than file:, the
// origin a browser gives a web page; nothing for any other. A non-special
// scheme's host keeps its case, as the standard reads it.
std::optional<std::string> url_origin(std::string_view input);

}  // namespace shell
