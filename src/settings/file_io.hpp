#pragma once
// File primitives of the settings store: whole-file reads, durable atomic
// replacement, and keeping an unreadable file aside.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::settings {

// `exists` is false when the path's metadata cannot be read (a missing file);
// otherwise `bytes` holds the whole content or the system's error text.
struct FileContent {
  bool exists = false;
  shell::Result<std::string> bytes = shell::fail("missing");
};
FileContent read_whole_file(const std::filesystem::path& path);

// Fails with the system's message when the existing file is marked read-only
// (no owner write bit) or the process may not write it; a missing file passes.
shell::Status check_replaceable(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` created with `mode`,
// flushes it to disk, renames it over `path` and flushes the folder. On any
// failure the temporary file is removed and `path` is untouched.
shell::Status replace_file_durably(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes temporary files of `path` left by processes that died during a
// save (they may hold a copy of the keys); errors are ignored.
void remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to "<name>.unreadable-<UTC yyyymmddThhmmssZ>" in the same
// folder, never over an existing file; answers the new path.
shell::Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path);

}  // namespace kelnir::settings
