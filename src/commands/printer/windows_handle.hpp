#pragma once
// The printer's Windows code names the shared HANDLE owner unqualified.
#include "shell/unique_handle.hpp"

namespace kelnir::commands::printer {
using shell::UniqueHandle;
}  // namespace kelnir::commands::printer
