/*
 * Parses absolute URLs into a normalized href together with scheme, host, port and path. It
 * refuses IPv6 literals and non-ASCII domains, and a scheme is required. parse_url trims the
 * input, reads the scheme, cuts off the fragment and query, and parses an authority when the
 * scheme calls for one. It then rebuilds the href piece by piece, percent-encoding each part with
 * its own set. serialize_absolute_url and url_origin return views of that result.
 */
#include "shell/url.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none (file)
};
// The schemes that get special handling: backslashes count as slashes, hosts are decoded and
// lowercased, and a port equal to the default is dropped.
constexpr std::array<SpecialScheme, 6> special_schemes{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : special_schemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Every set includes the C0 controls and every byte above '~', so non-ASCII bytes are always
  // encoded. special_query is query plus the apostrophe, path covers query plus '?', '`', '{' and
  // '}', and userinfo is path plus the delimiters that would end or split the authority.
  if (c < 0x20 || c > 0x7e) return true;  // C0 controls and everything above '~'
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
             c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
             c == '^' || c == '|';
  }
  return false;
}

// Percent-encodes each byte in the set with uppercase hex, so a space becomes %20 and byte 0xC3
// becomes %C3.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  auto hexval = [](char c) -> int {
    if (is_digit(c)) return c - '0';
    c = to_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '%' followed by two hex digits decodes. Any other '%' is copied as it is, so "%zz"
    // and a trailing "%4" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
      out += static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Parses one IPv4 part (decimal, 0x hex or 0 octal); nothing when it is not
// a number. A number too large for 64 bits is still a number: it saturates,
// so the range checks of the address refuse it instead of it passing for a
// domain.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // "0x" alone reads as 0. An octal part such as "08" fails because from_chars stops at the 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  if (ptr != part.data() + part.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Decides whether a special host is meant as an IPv4 address by looking at its last dot-separated
// part, ignoring one trailing dot. "1.2.3.4." and "x.0x10" count, while "example.com" does not.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!parts.empty() && parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

// Reads one to four numeric parts. Each part but the last must be at most 255, and the last fills
// the remaining bytes, so it must be below 256 to the power of (5 minus the part count).
// "192.168.1" gives the last part a limit of 65536 and serializes as 192.168.0.1.
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') return std::nullopt;  // IPv6 literals: refused
  // A non-special host is opaque. Forbidden characters other than '%' refuse it, and the rest is
  // kept with only controls and non-ASCII bytes percent-encoded.
  if (!special) {
    for (char c : input) {
      if (c != '%' && forbidden_host_char(c)) return std::nullopt;
    }
    std::string out;
    append_encoded(out, input, EncodeSet::c0_control);
    return out;
  }
  // A special host is percent-decoded first, so forbidden characters, controls and '%' are refused
  // even when they arrive encoded. Letters are lowercased.
  std::string domain = percent_decode(input);
  std::string ascii;
  for (char c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // would need IDNA
    if (u < 0x20 || u == 0x7f || forbidden_host_char(c) || c == '%') return std::nullopt;
    ascii += to_lower(c);
  }
  if (ascii.empty()) return std::nullopt;
  // A host whose last part is numeric must be a valid IPv4 address and is returned in dotted
  // decimal. Otherwise it is refused rather than kept as a domain, so "x.0x10" fails.
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// "C:" and "C|" both count as drive letters. The second form is rewritten with a colon when it
// starts a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Recognizes ".." with either dot percent-encoded in any case, as in ".%2e" or "%2E%2e".
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    std::string l;
    for (char c : s) l += to_lower(c);
    return l == ".%2e" || l == "%2e.";
  }
  return s.size() == 6 && (s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") &&
         (s.substr(3) == "%2e" || s.substr(3) == "%2E");
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  // Strip leading and trailing C0 controls and spaces; drop tabs and newlines.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // Scheme.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  // The scheme runs from the leading letter through letters, digits, '+', '-' and '.', must end in
  // ':' and is then lowercased. "HTTP:x" gives "http", while "a b:" fails.
  std::size_t colon = 0;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += to_lower(input[i]);
  const SpecialScheme* special = find_special(scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Backslash acts as a slash only for special schemes.
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Split off fragment and query first; they never hold the authority.
  std::optional<std::string_view> fragment;
  // The first '#' ends everything else, and the first '?' before it starts the query, so a '?'
  // inside the fragment stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  std::string out = scheme + ":";
  std::optional<std::string> host;
  std::string credentials;
  std::string port_text;
  bool opaque_path = false;
  std::string_view path_input;

  bool has_authority = false;
  if (scheme == "file") {
    // A file URL always has a host, empty unless "//" names one. A drive
    // letter where the host would be belongs to the path.
    host = std::string();
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      std::string_view host_text = rest.substr(0, end);
      if (!is_windows_drive_letter(host_text)) {
        rest = rest.substr(end);
        if (!host_text.empty()) {
          host = parse_host(host_text, true);
          if (!host) return std::nullopt;
          if (*host == "localhost") host = std::string();
        }
      }
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    // Special schemes take any number of slashes or backslashes before the authority, so "http:h"
    // names host h.
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  } else if (!special && (rest.empty() || rest.front() != '/')) {
    // A non-special scheme with no "//" and no leading '/' has an opaque path, as in "mailto:a@b".
    // Such a path gets only controls and non-ASCII bytes percent-encoded.
    opaque_path = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    const bool has_credentials = authority.find('@') != std::string_view::npos;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::string_view user = userinfo, password;
      bool has_password = false;
      // The password starts after the first ':' of the credentials, so any later colons are
      // encoded into it.
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        user = userinfo.substr(0, c);
        password = userinfo.substr(c + 1);
        has_password = true;
      }
      std::string u, p;
      append_encoded(u, user, EncodeSet::userinfo);
      append_encoded(p, password, EncodeSet::userinfo);
      if (!u.empty() || (has_password && !p.empty())) {
        credentials = u;
        if (has_password && !p.empty()) credentials += ":" + p;
        credentials += "@";
      }
    }
    std::string_view host_text = authority;
    const bool has_port = authority.find(':') != std::string_view::npos;
    // The port follows the last ':'. It must be all digits and at most 65535, checked after each
    // digit so the value cannot overflow. An empty port is ignored.
    if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host_text = authority.substr(0, c);
      std::string_view port = authority.substr(c + 1);
      if (!port.empty()) {
        std::uint32_t value = 0;
        for (char d : port) {
          if (!is_digit(d)) return std::nullopt;
          value = value * 10 + static_cast<std::uint32_t>(d - '0');
          if (value > 65535) return std::nullopt;
        }
        if (!special || static_cast<int>(value) != special->default_port) {
          port_text = std::to_string(value);
        }
      }
    }
    if (host_text.empty()) {
      // Only a bare "//" may leave the host empty: "o://@" and "o://:" lack one.
      if (special || has_credentials || has_port) return std::nullopt;
      host = std::string();
    } else {
      host = parse_host(host_text, special != nullptr);
      if (!host) return std::nullopt;
    }
  }

  path_input = rest;
  if (host) out += "//" + credentials + *host + (port_text.empty() ? "" : ":" + port_text);
  const std::size_t path_start = out.size();

  if (opaque_path) {
    append_encoded(out, path_input, EncodeSet::c0_control);
  } else {
    // Segment-wise path with dot-segment removal.
    std::vector<std::string> segments;
    if (!path_input.empty() && is_slash(path_input.front())) path_input.remove_prefix(1);
    bool any = special != nullptr || !path_input.empty() || !host;
    if (any || rest.size() > 0) {
      std::size_t start = 0;
      for (std::size_t i = 0; i <= path_input.size(); ++i) {
        if (i == path_input.size() || is_slash(path_input[i])) {
          std::string_view seg = path_input.substr(start, i - start);
          bool last = i == path_input.size();
          if (is_double_dot(seg)) {
            if (!segments.empty() &&
                !(scheme == "file" && segments.size() == 1 && is_windows_drive_letter(segments[0]))) {
              segments.pop_back();
            }
            if (last) segments.emplace_back();
          } else if (is_single_dot(seg)) {
            if (last) segments.emplace_back();
          } else {
            std::string encoded;
            append_encoded(encoded, seg, EncodeSet::path);
            // A leading drive letter of a file path is written "C:".
            if (scheme == "file" && segments.empty() && is_windows_drive_letter(encoded)) encoded[1] = ':';
            segments.push_back(std::move(encoded));
          }
          start = i + 1;
        }
      }
    }
    if (special || !segments.empty() || (!host && rest.size() > 0)) {
      // Without a host, a path that starts with an empty segment is prefixed with "/.", so its
      // leading "//" cannot be read back as an authority.
      if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
      for (const auto& s : segments) out += "/" + s;
    }
  }

  Url url;
  url.path = out.substr(path_start);
  if (query) {
    out += '?';
    append_encoded(out, *query, special ? EncodeSet::special_query : EncodeSet::query);
  }
  if (fragment) {
    out += '#';
    append_encoded(out, *fragment, EncodeSet::fragment);
  }
  url.href = std::move(out);
  url.scheme = std::move(scheme);
  url.host = std::move(host);
  // Only a non-default port is stored, so url.port is empty both when no port was given and when
  // the default was given.
  if (!port_text.empty()) url.port = static_cast<std::uint16_t>(std::stoul(port_text));
  return url;
}

std::optional<std::string> serialize_absolute_url(std::string_view input) {
  auto url = parse_url(input);
  if (!url) return std::nullopt;
  return std::move(url->href);
}

std::optional<std::string> url_origin(std::string_view input) {
  const auto url = parse_url(input);
  // An origin needs a non-empty host and a scheme other than file. It is the scheme, "://", the
  // host and any non-default port, and this holds for non-special schemes too.
  if (!url || !url->host || url->host->empty() || url->scheme == "file") return std::nullopt;
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

}  // namespace shell
