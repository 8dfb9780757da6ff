/*
 * Accepts only a plain release version, returning its three numbers.
 */
#include "semantic_version.hpp"

#include <fmt/format.h>

#include "shell/semver.hpp"

namespace kelnir::config {

shell::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text) {
  auto parsed = shell::parse_semver(text);
  if (!parsed) return shell::fail(fmt::format("invalid semantic version \"{}\": {}", text, parsed.error()));
  // parse_semver accepts these parts, but they are refused here: "1.2.3" yields {1, 2, 3}, while
  // "1.2.3-rc.1" fails.
  if (!parsed->pre.empty() || !parsed->build.empty())
    return shell::fail(
        fmt::format("invalid semantic version \"{}\": pre-release and build parts are not supported", text));
  return shell::SemanticVersion{parsed->major, parsed->minor, parsed->patch};
}

}  // namespace kelnir::config
