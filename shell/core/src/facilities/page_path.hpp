#pragma once
// Which files a page may have the shell read on its behalf (an image from a
// file). The same rule as the file-system facility's scope: a path outside
// the granted scope is refused with "forbidden path: <path>".
#include <filesystem>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell::detail {

// The path to read, or the refusal. Until the file-system facility's scope
// is wired in here, every path is refused.
Result<std::filesystem::path> admit_page_path(const CommandRequest& request, const std::filesystem::path& path);

}  // namespace shell::detail
