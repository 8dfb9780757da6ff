#pragma once
// The boundary between the executable and the rest of the program. The
// executable builds the application definition and takes the instance lock
// (or hands its launch to the running instance and ends); everything else,
// the GTK/WebKitGTK back end, the facilities, the server supervisor, the
// updater and the commands, lives in a module it loads only as the running
// instance. A later launch thus loads neither GTK, WebKit nor the libraries
// behind the subsystems, and needs no display.
#include <memory>

#include "shell/context.hpp"
#include "shell/single_instance_lock.hpp"

namespace kelnir {

struct WindowModule {
  // Runs the application as the instance holding `held_lock`; answers the
  // process's exit code.
  int (*run)(shell::AppContext context, std::unique_ptr<shell::SingleInstanceLock> held_lock);
};

// The module's file name, looked for beside the executable, and its one
// exported function.
inline constexpr const char* WINDOW_MODULE_FILE = "kelnir-ostrel-gtk.so";
inline constexpr const char* WINDOW_MODULE_ENTRY = "kelnir_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace kelnir
