/*
 * Sets an owner-only umask and rewrites the XDG base-directory variables so that only absolute
 * values remain, unsetting any variable left empty.
 */
#include "process_environment.hpp"

#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kelnir {

std::string absolute_xdg_value(std::string_view value, bool list) {
  if (!list) return !value.empty() && value.front() == '/' ? std::string(value) : std::string();
  std::string kept;
  // Walks the list one ':'-separated entry at a time: "/usr/share:share::/opt/x" keeps
  // "/usr/share:/opt/x", dropping the relative and empty entries.
  while (!value.empty()) {
    const auto colon = value.find(':');
    const std::string_view entry = value.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return kept;
}

void settle_process_environment() {
#ifndef _WIN32
  ::umask(077);
  struct Variable {
    const char* name;
    bool list;
  };
  static constexpr Variable kVariables[] = {
      {"XDG_CONFIG_HOME", false}, {"XDG_DATA_HOME", false},   {"XDG_CACHE_HOME", false}, {"XDG_STATE_HOME", false},
      {"XDG_BIN_HOME", false},    {"XDG_RUNTIME_DIR", false}, {"XDG_DATA_DIRS", true},   {"XDG_CONFIG_DIRS", true},
  };
  for (const auto& variable : kVariables) {
    const char* value = std::getenv(variable.name);
    if (value == nullptr) continue;
    const std::string kept = absolute_xdg_value(value, variable.list);
    // A variable is rewritten only when something was dropped, so values that are already absolute
    // stay untouched.
    if (kept.empty())
      ::unsetenv(variable.name);
    else if (kept != value)
      ::setenv(variable.name, kept.c_str(), 1);
  }
#endif
}

}  // namespace kelnir
