#pragma once
// The program as the running instance, on the GTK + WebKitGTK back end with
// the Linux facilities in registration order. The window module runs it as it
// is; test builds of the module pass their own updater options.
#include <memory>

#include "shell/context.hpp"
#include "shell/single_instance_lock.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir {

int run_window_program(shell::AppContext context, std::unique_ptr<shell::SingleInstanceLock> held_lock,
                       updater::UpdaterOptions updater_options = {});

}  // namespace kelnir
