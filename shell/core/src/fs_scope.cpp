/*
 * Decides whether a requested absolute path may be used, judged against allowed and denied
 * patterns built from JSON objects that carry a "path" string. A pattern is a list of path
 * components: a component may hold * and ?, "**" stands for any number of whole components, and a
 * leading $ variable is replaced by a base directory. from_values builds both lists once. admit
 * then resolves each request through links, tests denial on both the written and the resolved form
 * and allowance on the resolved form only, and returns the resolved path.
 */
#include "shell/fs_scope.hpp"

#include <fmt/format.h>

#include <system_error>

#include "shell/base_directories.hpp"
#include "shell/log.hpp"

namespace shell {
namespace {

// Splits a path into its elements, with the root as an element of its own, so pattern and path
// lists line up from the root down.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    auto text = part.string();
    if (!text.empty()) parts.push_back(std::move(text));  // a trailing separator gives an empty part
  }
  return parts;
}

bool is_wildcard(const std::string& component) { return component.find_first_of("*?") != std::string::npos; }

// The pattern with its variable replaced; the literal folders in front of the
// first wildcard are resolved like a requested path, so a pattern and a path
// that reach the same folder through a link compare equal.
std::optional<std::vector<std::string>> expand(std::string_view text, const PathResolver& resolver,
                                               bool resolve_links) {
  std::filesystem::path pattern;
  // The variable runs up to the first slash; the rest is appended below the base directory it
  // names, and an unknown variable makes the whole pattern unusable.
  if (text.starts_with('$')) {
    const auto slash = text.find('/');
    auto base = base_directory(resolver, text.substr(0, slash));
    if (!base) return std::nullopt;
    pattern = *base;
    if (slash != std::string_view::npos) pattern /= std::filesystem::path(text.substr(slash + 1));
  } else {
    pattern = std::filesystem::path(text);
  }
  if (!pattern.is_absolute()) return std::nullopt;
  auto parts = components(pattern.lexically_normal());
  if (!resolve_links) return parts;
  std::filesystem::path literal;
  std::size_t first_wild = 0;
  while (first_wild < parts.size() && !is_wildcard(parts[first_wild])) literal /= parts[first_wild++];
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(literal, ec);
  // If the prefix cannot be resolved, the pattern is kept as written.
  if (ec) return parts;
  auto out = components(resolved);
  out.insert(out.end(), parts.begin() + static_cast<std::ptrdiff_t>(first_wild), parts.end());
  return out;
}

bool match_from(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k)
      if (match_from(pattern, p + 1, path, k)) return true;
    return false;
  }
  if (i == path.size()) return false;
  return glob_component_matches(pattern[p], path[i]) && match_from(pattern, p + 1, path, i + 1);
}

}  // namespace

std::string forbidden_path_text(std::string_view path) { return fmt::format("forbidden path: {}", path); }

// Matches within one component only. For "*.txt" against "a.txt", the star records resume 0, the
// first mismatch moves resume to 1, and the rest then matches literally.
bool glob_component_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point for the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

FsScope FsScope::from_values(const std::vector<nlohmann::json>& allowed, const std::vector<nlohmann::json>& denied,
                             const PathResolver& resolver) {
  FsScope scope;
  auto pattern_text = [](const nlohmann::json& value) -> std::optional<std::string> {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("path");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const auto& value : allowed) {
    auto text = pattern_text(value);
    auto pattern = text ? expand(*text, resolver, true) : std::nullopt;
    if (pattern) {
      scope.allowed_.push_back(std::move(*pattern));
    } else {
      // A broken allowed entry is logged, while a broken denied entry below is skipped without a
      // message.
      log::warn("fs", "allowed scope value {} admits nothing here", value.dump());
    }
  }
  for (const auto& value : denied) {
    auto text = pattern_text(value);
    if (!text) continue;
    // Each denied entry is stored twice, link-resolved and as written, so a path is denied
    // whichever way it names the folder.
    for (bool resolve : {true, false})
      if (auto pattern = expand(*text, resolver, resolve)) scope.denied_.push_back(std::move(*pattern));
  }
  return scope;
}

bool FsScope::matches_any(const std::vector<Pattern>& patterns, const std::filesystem::path& path) {
  const auto parts = components(path);
  for (const auto& pattern : patterns)
    if (match_from(pattern, 0, parts, 0)) return true;
  return false;
}

Result<std::filesystem::path> FsScope::admit(const std::filesystem::path& requested) const {
  const auto& text = requested.native();
  // An empty path, an embedded NUL or a relative path is refused before the file system is
  // touched.
  if (text.empty() || text.find('\0') != std::string::npos || !requested.is_absolute())
    return fail(forbidden_path_text(requested.string()));
  std::error_code ec;
  // Links are resolved along the part that exists and the rest is only normalised, so a file not
  // yet created can still be admitted.
  auto resolved = std::filesystem::weakly_canonical(requested, ec);
  if (ec) return fail(forbidden_path_text(requested.string()));
  const auto written = requested.lexically_normal();
  if (matches_any(denied_, written) || matches_any(denied_, resolved))
    return fail(forbidden_path_text(requested.string()));
  if (!matches_any(allowed_, resolved)) return fail(forbidden_path_text(requested.string()));
  return resolved;
}

}  // namespace shell
