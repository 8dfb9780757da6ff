#pragma once
// One of the user's Windows known folders, as the shell reports it today
// (wherever the user or an administrator moved it).
#include <windows.h>
#include <shtypes.h>

#include <filesystem>

#include "shell/result.hpp"

namespace shell::detail {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id);

}  // namespace shell::detail
