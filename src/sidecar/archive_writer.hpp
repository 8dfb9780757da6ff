#pragma once
// Writing checked archive entries below one folder, the system's own part of
// the extraction: nothing is written through a link, whether it was on disk
// before or the archive laid it.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>

#include "shell/result.hpp"
#include "sidecar/archive_entry_path.hpp"

namespace kelnir::sidecar {

class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Unpacks `entry`, whose data `reader` is positioned at, to `path` below
  // the folder. The caller has already dropped skipped entries and checked
  // that a symbolic link stays inside; `hardlink_target` (for a hard link)
  // holds no "..". Errors are full texts ("Failed to extract entry: ...").
  virtual shell::Status unpack(archive* reader, archive_entry* entry, const EntryPath& path,
                               const EntryPath* hardlink_target) = 0;
  // After the last entry: applies the folders' times.
  virtual shell::Status finish() = 0;
};

// A writer for the existing folder `target_dir`; the error is the system's text.
shell::Result<std::unique_ptr<EntryWriter>> open_entry_writer(const std::filesystem::path& target_dir);

}  // namespace kelnir::sidecar
