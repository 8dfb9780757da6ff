#pragma once
// The boundary between the program and its window back end. The GTK and
// WebKitGTK back end with the Linux facilities lives in a module of its own
// that the program loads only once it knows it is the running instance, so a
// later launch hands over without loading GTK, WebKit or the display.
#include <memory>
#include <vector>

#include "shell/app.hpp"
#include "shell/single_instance_lock.hpp"
#include "start_application.hpp"

namespace kelnir {

// What the program gives the module to build its facilities around.
struct WindowPluginsRequest {
  StartOptions::SecondLaunch on_second_launch;
  std::unique_ptr<shell::SingleInstanceLock> held_lock;  // taken by the program
  std::shared_ptr<shell::Plugin> file_system;            // the program's own facilities
  std::shared_ptr<shell::Plugin> updater;
};

struct WindowPlugins {
  std::vector<std::shared_ptr<shell::Plugin>> plugins;  // the ten, in registration order
  std::shared_ptr<shell::ProcessLauncher> launcher;     // drops the lock before a restart
};

struct WindowModule {
  std::unique_ptr<shell::Backend> (*make_backend)();
  WindowPlugins (*make_plugins)(WindowPluginsRequest request);
};

// The module's file name, looked for beside the executable, and its one
// exported function.
inline constexpr const char* WINDOW_MODULE_FILE = "kelnir-ostrel-gtk.so";
inline constexpr const char* WINDOW_MODULE_ENTRY = "kelnir_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace kelnir
