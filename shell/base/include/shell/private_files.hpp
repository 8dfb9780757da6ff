#pragma once
// Folders and files of the program's own that only its user may read: folders
// 0700, files 0600 (on POSIX systems; elsewhere the user's profile decides).
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Creates `folder` and any missing parents, each new one owner-only. An
// existing `folder` that other users could enter is narrowed to owner-only
// when this user owns it (a folder made by an earlier version); existing
// parents are left as they are. Answers the system's message on failure.
Status create_private_folders(const std::filesystem::path& folder);

// Creates or empties `file` (never through a link), narrows it to
// owner-only and writes `bytes`. Answers the system's message on failure.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace shell
