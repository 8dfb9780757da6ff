#pragma once
// The program as the running instance, on the GTK + WebKitGTK back end with
// the Linux facilities in registration order. The program module runs it
// with the built-in definition; test builds of the module pass their own
// definition and updater options.
#include <functional>

#include "program_module.h"
#include "shell/context.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir {

using ContextFactory = std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>;

// Takes over the lock the launcher holds, builds the definition with
// `create_context` on a thread of its own and runs the program; answers the
// process's exit code (101 when start-up fails, with the message on stderr).
int run_window_program(const kelnir_held_instance& held, ContextFactory create_context,
                       updater::UpdaterOptions updater_options = {});

}  // namespace kelnir
