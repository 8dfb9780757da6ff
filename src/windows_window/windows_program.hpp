// The Windows program from its definition on: one instance per user, the
// WebView2 runtime's check, the log, then the program on the WebView2 back
// end with its facilities. The shipped exe passes the definition as built;
// test builds of the exe pass their own.
#pragma once

#include <functional>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace kelnir {

using ContextFactory = std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>;

// The process's exit code.
int run_windows_program(const ContextFactory& create_context);

}  // namespace kelnir
