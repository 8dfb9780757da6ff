#pragma once
// Semantic versions with pre-release and build parts, as release manifests
// carry them, and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  std::string text() const;  // canonical form, no leading "v"
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; no leading zeros in numbers.
Result<Semver> parse_semver(std::string_view text);

// Precedence of Semantic Versioning 2.0.0, then the build identifiers as a
// last tie-breaker so that versions differing only in build are not equal.
std::strong_ordering compare(const Semver& a, const Semver& b);

inline bool is_newer(const Semver& offered, const Semver& current) {
  return compare(offered, current) == std::strong_ordering::greater;
}

}  // namespace shell
