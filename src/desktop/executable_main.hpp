#pragma once
// The executable's part of the program: hands a later launch to the running
// instance, and otherwise builds the application definition, loads the
// window module beside the executable and runs it.
#include <functional>

#include "shell/context.hpp"

namespace kelnir {

using ContextFactory = std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>;

// Answers the process's exit code (101 when start-up fails, with the message
// on stderr). `create_context` builds the definition.
int executable_main(const ContextFactory& create_context);

}  // namespace kelnir
