// Process entry. The application definition is built first; then the launch
// either hands itself to the running instance and ends, or takes the
// instance lock and loads the GTK/WebKitGTK window module. A later launch
// thus never loads GTK or WebKit nor needs a display.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "registered_facility.hpp"
#include "shell/single_instance_lock.hpp"
#include "start_application.hpp"
#include "updater/updater_plugin.hpp"
#include "window_module.hpp"

namespace kelnir {
namespace {

// The window module beside the executable. It stays loaded for the life of
// the process: the back end and the facilities run from it.
shell::Result<const WindowModule*> load_window_module() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return shell::fail("Failed to find the program's folder: " + ec.message());
  const auto path = executable.parent_path() / WINDOW_MODULE_FILE;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return shell::fail(std::string("Failed to load the window module: ") + ::dlerror());
  auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(handle, WINDOW_MODULE_ENTRY));
  if (!entry) return shell::fail("Failed to load the window module: " + path.string() + " has no entry");
  return entry();
}

int executable_main() {
  std::unique_ptr<shell::SingleInstanceLock> held_lock;
  const WindowModule* window = nullptr;
  std::shared_ptr<shell::ProcessLauncher> launcher;

  StartOptions options;
  options.claim_instance = [&](const shell::AppContext& context) -> shell::Result<bool> {
    auto acquired = shell::SingleInstanceLock::acquire_for(context.identity.identifier);
    if (!acquired) return shell::fail(acquired.error());
    if (std::holds_alternative<shell::SingleInstanceLock::HandedOver>(*acquired)) return false;
    held_lock = std::move(std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired));
    auto loaded = load_window_module();
    if (!loaded) return shell::fail(loaded.error());
    window = *loaded;
    return true;
  };
  options.make_backend = [&] { return window->make_backend(); };
  options.make_plugins = [&](StartOptions::SecondLaunch on_second_launch) {
    auto made = window->make_plugins(WindowPluginsRequest{std::move(on_second_launch), std::move(held_lock),
                                                          std::make_shared<RegisteredFacility>("fs"),
                                                          std::make_shared<updater::UpdaterPlugin>()});
    launcher = std::move(made.launcher);
    return std::move(made.plugins);
  };
  options.customize = [&](shell::AppBuilder& builder) { builder.process_launcher(launcher); };
  return run_application(std::move(options));
}

}  // namespace
}  // namespace kelnir

int main() { return kelnir::executable_main(); }
