#pragma once
// Which paths a file-system operation may touch: allowed and denied path
// patterns ("$APPDATA", "$APPDATA/*", "$APPDATA/**", "/srv/exports/*.csv").
//
// A pattern starts with a base-folder variable or is absolute; after the
// variable is replaced it is matched against the whole path, component by
// component: "*" matches any run of characters within one component, "?"
// one character, and a component "**" any number of components, none
// included. A path is admitted when it matches an allowed pattern and no
// denied one; a denied pattern always wins. Before matching, the requested
// path is normalised: "." and ".." are resolved and every link that exists
// is followed, so neither ".." nor a link inside an allowed folder leads
// out of it. A denied pattern is also tested against the path as written,
// so a link cannot hide a denied name either. No scope admits nothing.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace shell {

// "forbidden path: <path>", the refusal of a path outside the scope.
std::string forbidden_path_text(std::string_view path);

class FsScope {
 public:
  FsScope() = default;  // admits nothing

  // Scope values are objects {"path": <pattern>}; a value of another shape,
  // or one naming a folder this system does not have, admits nothing (an
  // allowed value) or is kept as written (a denied value, so it still
  // refuses what it names literally).
  static FsScope from_values(const std::vector<nlohmann::json>& allowed, const std::vector<nlohmann::json>& denied,
                             const PathResolver& resolver);

  // The normalised path to operate on, or "forbidden path: <path>".
  Result<std::filesystem::path> admit(const std::filesystem::path& requested) const;

  bool empty() const { return allowed_.empty(); }

 private:
  using Pattern = std::vector<std::string>;  // components; the first is the root
  static bool matches_any(const std::vector<Pattern>& patterns, const std::filesystem::path& path);
  std::vector<Pattern> allowed_;
  std::vector<Pattern> denied_;
};

// One pattern component against one path component ("*" and "?").
bool glob_component_matches(std::string_view pattern, std::string_view text);

}  // namespace shell
