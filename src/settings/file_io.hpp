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

// The new content of `path`, complete and flushed to disk in a temporary
// file beside it, so that nothing about `path` needs to change before the
// write has succeeded. Removed unless committed.
class PendingReplacement {
 public:
  // Writes `bytes` to a temporary file created with exactly `mode`.
  static shell::Result<PendingReplacement> write(const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode);
  // Renames the temporary file over `path` and flushes the folder.
  shell::Status commit();

  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
  ~PendingReplacement();

 private:
  PendingReplacement(std::filesystem::path path, std::filesystem::path temp)
      : path_(std::move(path)), temp_(std::move(temp)) {}
  std::filesystem::path path_;
  std::filesystem::path temp_;  // empty once committed or moved from
};

// Removes temporary files of `path` left by processes that died during a
// save (they may hold a copy of the keys); errors are ignored.
void remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to "<name>.unreadable-<UTC yyyymmddThhmmssZ>" in the same
// folder, never over an existing file, readable by the user alone; answers
// the new path.
shell::Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path);

// Renames a file kept aside back to `path`, unless `path` exists again.
void restore_kept_aside(const std::filesystem::path& aside, const std::filesystem::path& path);

}  // namespace kelnir::settings
