// Process entry. The application definition is built first; then the launch
// either hands itself to the running instance and ends with 0, or takes the
// instance lock and loads the window module, which runs the program. A later
// launch thus never loads GTK, WebKit or the subsystems' libraries, nor
// needs a display.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "config/app_context.hpp"
#include "shell/single_instance_lock.hpp"
#include "start_application.hpp"
#include "window_module.hpp"

namespace kelnir {
namespace {

// The window module beside the executable. It stays loaded for the life of
// the process.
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

int fail_start(const std::string& error) {
  std::fprintf(stderr, "Error while running Kelnir Ostrel: %s\n", error.c_str());
  return 101;
}

int executable_main() {
  auto context = build_context_on_thread(config::create_app_context);
  if (!context) return 101;

  // Before any plugin, window or back end: a later launch ends here.
  auto acquired = shell::SingleInstanceLock::acquire_for(context->identity.identifier);
  if (!acquired) return fail_start(acquired.error());
  if (std::holds_alternative<shell::SingleInstanceLock::HandedOver>(*acquired)) return 0;
  auto held_lock = std::move(std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired));

  auto window = load_window_module();
  if (!window) return fail_start(window.error());
  return (*window)->run(std::move(*context), std::move(held_lock));
}

}  // namespace
}  // namespace kelnir

int main() { return kelnir::executable_main(); }
