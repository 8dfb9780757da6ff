#pragma once
// File-descriptor ownership, system error texts and path checks.
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "shell/unique_fd.hpp"

namespace kelnir::sidecar {

// The system's message for an errno value, e.g. "No such file or directory (os error 2)".
inline std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// A path exists when its metadata can be read, links followed; any error of
// that query counts as missing.
inline bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

// The sidecar code names the shared owner unqualified.
using shell::UniqueFd;

}  // namespace kelnir::sidecar
