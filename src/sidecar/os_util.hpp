#pragma once
// File-descriptor ownership, system error texts and path checks.
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "shell/unique_fd.hpp"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif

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

// Opens a file for reading as a C runtime descriptor (Windows: by its UTF-16
// name, in binary mode, not inherited); errno says why not.
inline UniqueFd open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return UniqueFd(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
#else
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
#endif
}

}  // namespace kelnir::sidecar
