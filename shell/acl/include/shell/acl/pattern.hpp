#pragma once
// Compiled label and address patterns of the grant table. Everything that can
// fail or allocate happens in compile(); matching only reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::acl {

// Glob over a whole label: "*" any run, "?" one byte, "[abc]" / "[a-z]" /
// "[!a-z]" a class, "\" quotes the next byte. Case-sensitive.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind : std::uint8_t { literal, any_one, any_run, byte_class };
    Kind kind;
    bool negated = false;
    std::string bytes;  // literal run, or class members as (lo, hi) pairs
  };
  bool matches_from(std::size_t token, std::string_view rest) const;

  std::string text_;
  std::vector<Token> tokens_;
  bool plain_ = true;  // no wildcard: compare whole text
};

// The parts of a page address that origin checks look at, as the shell's one
// URL reader (shell/url.hpp) reads them.
struct PageAddress {
  std::string scheme;                 // lower case
  std::string host;                   // serialised; empty for an address without one (data:, about:)
  std::optional<std::uint16_t> port;  // only when not the scheme's default
  std::string path;                   // serialised

  static std::optional<PageAddress> parse(std::string_view url);
};

// Remote-origin pattern "scheme://host[:port][/path-glob]". The scheme and
// host are fixed (case-insensitive); port "*" admits any port, a missing port
// only the scheme's default; without a path every path, query and fragment is
// admitted, with one the path must match it as a glob.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string text);

  bool matches(const PageAddress& page) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;  // lower case
  std::string host_;    // lower case
  bool any_port_ = false;
  std::optional<std::uint16_t> port_;  // explicit port of the pattern
  std::optional<GlobPattern> path_;
};

}  // namespace shell::acl
