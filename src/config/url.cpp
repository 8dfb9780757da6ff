/*
 * Parses absolute http and https addresses into scheme, host, optional port, and path with query.
 * The parse works in a fixed order: refuse blanks and control bytes, split off the scheme, cut the
 * authority at the first '/', '?' or '#', take a trailing port, then check and lower-case the
 * host. ParsedUrl::text joins the parts again.
 */
#include "url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelnir::config {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// A bracketed host is only checked for hex digits, colons and dots; it is not validated as a real
// IPv6 address.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::ranges::all_of(host.substr(1, host.size() - 2),
                               [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  // Names with an empty label, such as ".a", "a." or "a..b", are refused.
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(host, host_char);
}

}  // namespace

// The port is written only when one was given; a given default port such as 443 is kept.
std::string ParsedUrl::text() const {
  return port ? fmt::format("{}://{}:{}{}", scheme, host, *port, path_and_query)
              : fmt::format("{}://{}{}", scheme, host, path_and_query);
}

shell::Result<ParsedUrl> parse_url(std::string_view text) {
  const auto error = [text](std::string_view why) {
    return shell::fail(fmt::format("invalid URL \"{}\": {}", text, why));
  };
  // Bytes from 0x80 upward pass, because they compare as unsigned.
  if (std::ranges::any_of(text, [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
    return error("contains white space or control characters");

  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return error("missing scheme");
  ParsedUrl url;
  url.scheme = lower(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") return error("scheme must be http or https");

  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return error("user information is not allowed");

  // The port follows the last ':' outside an IPv6 literal.
  const std::size_t bracket = authority.rfind(']');
  // For "[::1]:8080", the colon at index 5 follows the bracket at index 4, so the port is 8080.
  // For "[::1]", the last colon comes before the bracket, so there is no port.
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = authority.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // An empty port ("host:"), a sign, trailing letters, or a value above 65535 all fail here.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return error("invalid port");
    url.port = port;
    authority = authority.substr(0, colon);
  }
  if (!valid_host(authority)) return error("invalid host");
  url.host = lower(authority);
  // For example, "?a=1" becomes "/?a=1" and "" becomes "/".
  url.path_and_query = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : tail;
  return url;
}

}  // namespace kelnir::config
