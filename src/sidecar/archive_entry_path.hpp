#pragma once
// The rules for an archive entry's names, the same on every system: its path
// split into components, and whether a symbolic link stays inside the folder.
#include <archive_entry.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelnir::sidecar {

// An archive path split into its components, "" and "." dropped. A leading
// root (and on Windows a drive, "C:") is dropped too, so absolute entry paths
// land relative to the target folder. Windows also splits at backslashes:
// there they separate folders, so "..\x" must count as climbing.
struct EntryPath {
  std::vector<std::string> parts;
  bool has_parent_ref = false;  // holds ".."
  std::string joined() const;   // with '/'
};
EntryPath split_entry_path(std::string_view path);

// A symbolic link stays inside the folder when its target is relative, its
// ".." components come first and do not climb above the folder. Later ".."
// are refused even when they look harmless: after a link component they
// would climb from wherever that link points.
bool symlink_stays_inside(const EntryPath& link, std::string_view target);

// Character devices, block devices, fifos and sockets: never unpacked.
bool is_special_file(archive_entry* entry);

// The entry's path and link targets as the system names files: raw bytes on
// POSIX systems, UTF-8 on Windows (converted to UTF-16 at the file API).
const char* entry_pathname(archive_entry* entry);
const char* entry_symlink(archive_entry* entry);
const char* entry_hardlink(archive_entry* entry);

}  // namespace kelnir::sidecar
