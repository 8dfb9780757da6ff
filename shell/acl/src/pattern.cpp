#include "shell/acl/pattern.hpp"

#include <charconv>

#include "shell/url.hpp"

namespace shell::acl {
namespace {

// Lowers ASCII letters only; every other byte passes through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Accepts one to five digits that are consumed completely and give a value no higher than 65535.
// For example, "8080" gives 8080, while "70000" and "80a" give nullopt.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (iequals(scheme, "http") || iequals(scheme, "ws")) return 80;
  if (iequals(scheme, "https") || iequals(scheme, "wss")) return 443;
  if (iequals(scheme, "ftp")) return 21;
  return std::nullopt;
}

// Host and optional port of an authority without user info. An empty port
// ("host:") counts as no port. nullopt: malformed.
struct HostPort {
  std::string_view host;
  std::string_view port;  // raw text, may be empty
};
// A bracketed host loses its brackets, so "[::1]:8080" gives host "::1" and port "8080". An
// unbracketed authority splits at the first colon, so "a:b:c" gives port "b:c", which parse_port
// then rejects.
std::optional<HostPort> split_host_port(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    HostPort out{authority.substr(1, close - 1), {}};
    const auto tail = authority.substr(close + 1);
    if (tail.empty()) return out;
    if (tail.front() != ':') return std::nullopt;
    out.port = tail.substr(1);
    return out;
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return HostPort{authority, {}};
  return HostPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace

// ---- GlobPattern ----------------------------------------------------------

Result<GlobPattern> GlobPattern::compile(std::string text) {
  GlobPattern pattern;
  // Adjacent literal bytes are merged into one token, so matching compares whole runs at once.
  auto literal = [&]() -> std::string& {
    if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::Kind::literal) {
      pattern.tokens_.push_back(Token{Token::Kind::literal, false, {}});
    }
    return pattern.tokens_.back().bytes;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return fail("invalid glob pattern \"" + text + "\": trailing escape");
      // An escaped byte is always literal, even a wildcard character, so "a\*b" matches only
      // "a*b".
      literal().push_back(text[++i]);
    } else if (c == '*') {
      pattern.plain_ = false;
      // Consecutive '*' characters collapse into one any_run token.
      if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::Kind::any_run) {
        pattern.tokens_.push_back(Token{Token::Kind::any_run, false, {}});
      }
    } else if (c == '?') {
      pattern.plain_ = false;
      pattern.tokens_.push_back(Token{Token::Kind::any_one, false, {}});
    } else if (c == '[') {
      pattern.plain_ = false;
      Token token{Token::Kind::byte_class, false, {}};
      std::size_t j = i + 1;
      // A '!' or '^' right after '[' negates the class.
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < text.size()) {
        char lo = text[j];
        // A ']' closes the class only after at least one member, so in "[]a]" and "[!]a]" the
        // first ']' is a member.
        if (lo == ']' && j > first) {
          closed = true;
          break;
        }
        if (lo == '\\' && j + 1 < text.size()) lo = text[++j];
        char hi = lo;
        // '-' forms a range only when something other than ']' follows it, so in "[a-]" the '-' is
        // a member. Every member is stored as a lo/hi pair, and a single byte x is stored as (x,
        // x).
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          hi = text[j + 2];
          j += 2;
          if (hi == '\\' && j + 1 < text.size()) hi = text[++j];
          // Bytes are compared unsigned, so "[z-a]" fails as a reversed range.
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
            return fail("invalid glob pattern \"" + text + "\": reversed range");
          }
        }
        token.bytes.push_back(lo);
        token.bytes.push_back(hi);
        ++j;
      }
      if (!closed) return fail("invalid glob pattern \"" + text + "\": unterminated [");
      pattern.tokens_.push_back(std::move(token));
      // j rests on the closing ']', and the loop's ++i moves past it.
      i = j;
    } else {
      literal().push_back(c);
    }
  }
  pattern.text_ = std::move(text);
  return pattern;
}

bool GlobPattern::matches(std::string_view label) const {
  if (plain_) {
    // Without wildcards the whole label must equal the single literal run, or be empty when there
    // are no tokens.
    return tokens_.empty() ? label.empty() : label == std::string_view(tokens_.front().bytes);
  }
  // Greedy match with one backtrack point at the latest "*": enough for globs,
  // and linear in practice for labels.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t t = 0, s = 0, star_t = none, star_s = 0;
  for (;;) {
    if (t < tokens_.size()) {
      const Token& token = tokens_[t];
      bool advanced = false;
      switch (token.kind) {
        case Token::Kind::any_run:
          // Records the backtrack point; the star first matches zero bytes.
          star_t = t++;
          star_s = s;
          continue;
        case Token::Kind::literal:
          // A literal must match exactly at the current position.
          if (label.substr(s).starts_with(token.bytes)) {
            s += token.bytes.size();
            advanced = true;
          }
          break;
        case Token::Kind::any_one:
          if (s < label.size()) {
            ++s;
            advanced = true;
          }
          break;
        case Token::Kind::byte_class:
          if (s < label.size()) {
            const auto byte = static_cast<unsigned char>(label[s]);
            bool in = false;
            for (std::size_t k = 0; k + 1 < token.bytes.size(); k += 2) {
              if (byte >= static_cast<unsigned char>(token.bytes[k]) &&
                  byte <= static_cast<unsigned char>(token.bytes[k + 1])) {
                in = true;
                break;
              }
            }
            // An ordinary class advances on a member byte, and a negated class advances on a
            // non-member.
            if (in != token.negated) {
              ++s;
              advanced = true;
            }
          }
          break;
      }
      if (advanced) {
        ++t;
        continue;
      }
    } else if (s == label.size()) {
      // Succeeds only when both the tokens and the label are used up. Tokens used up with label
      // left over falls through to backtracking.
      return true;
    }
    // Backtracking lets the last star absorb one more byte. For "a*c" against "abc": 'a' matches,
    // the star records s=1, 'c' fails at "bc", the retry from s=2 matches 'c', and the match ends
    // true.
    if (star_t == none || star_s >= label.size()) return false;
    s = ++star_s;
    t = star_t + 1;
  }
}

// ---- PageAddress ----------------------------------------------------------

std::optional<PageAddress> PageAddress::parse(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  // A missing host becomes "". compile rejects empty hosts, so such a page matches no URL pattern.
  return PageAddress{std::move(parsed->scheme), parsed->host.value_or(""), parsed->port, std::move(parsed->path)};
}

// ---- UrlPattern -----------------------------------------------------------

Result<UrlPattern> UrlPattern::compile(std::string text) {
  const auto bad = [&](std::string_view why) {
    return fail("invalid URL pattern \"" + text + "\": " + std::string(why));
  };
  const std::string_view view = text;
  const auto separator = view.find("://");
  if (separator == std::string_view::npos) return bad("expected scheme://host");
  UrlPattern pattern;
  const auto scheme = view.substr(0, separator);
  if (!valid_scheme(scheme)) return bad("invalid scheme");
  auto rest = view.substr(separator + 3);
  // The check covers the path too, so a path glob cannot use '?'.
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return bad("query and fragment are not supported");
  }
  const auto slash = rest.find('/');
  // When there is no '/', substr takes the rest of the text, so the whole rest is the authority.
  const auto authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return bad("user info is not supported");
  const auto host_port = split_host_port(authority);
  if (!host_port || host_port->host.empty()) return bad("missing host");
  // Hosts are matched by exact case-insensitive equality, never as globs.
  if (host_port->host.find_first_of("*?[]\\/") != std::string_view::npos) {
    return bad("host must be written out");
  }
  if (host_port->port == "*") {
    pattern.any_port_ = true;
  } else if (!host_port->port.empty()) {
    pattern.port_ = parse_port(host_port->port);
    if (!pattern.port_) return bad("invalid port");
  } else if (authority.ends_with(':')) {
    return bad("empty port");
  }
  if (slash != std::string_view::npos) {
    // The path glob keeps its leading '/', so it is matched against paths that start with '/'.
    auto path = GlobPattern::compile(std::string(rest.substr(slash)));
    if (!path) return bad(path.error());
    pattern.path_ = std::move(*path);
  }
  // Stored lowered once, so matches only lowers the page side.
  pattern.scheme_ = lowered(scheme);
  pattern.host_ = lowered(host_port->host);
  pattern.text_ = std::move(text);
  return pattern;
}

bool UrlPattern::matches(const PageAddress& page) const {
  if (!iequals(page.scheme, scheme_) || !iequals(page.host, host_)) return false;
  if (!any_port_) {
    const auto fallback = default_port(page.scheme);
    const auto page_port = page.port ? page.port : fallback;
    const auto wanted = port_ ? port_ : fallback;
    if (!page_port || page_port != wanted) {
      // Neither side names a port and the scheme has no default: same origin.
      if (page_port || wanted) return false;
    }
  }
  // An empty page path is matched as "/". A pattern without a path accepts every path.
  if (path_) return path_->matches(page.path.empty() ? std::string_view("/") : page.path);
  return true;
}

}  // namespace shell::acl
