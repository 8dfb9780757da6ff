#include "executable_main.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "config/constants.hpp"
#include "process_environment.hpp"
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

}  // namespace

int executable_main(const ContextFactory& create_context) {
  settle_process_environment();
  // Before the definition, any plugin, window or back end: a later launch
  // needs only the identifier to find the running instance, and ends here.
  auto acquired = shell::SingleInstanceLock::acquire_for(std::string(config::builtin_constants().identifier));
  if (!acquired) return fail_start(acquired.error());
  if (std::holds_alternative<shell::SingleInstanceLock::HandedOver>(*acquired)) return 0;
  auto held_lock = std::move(std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired));

  auto context = build_context_on_thread(create_context);
  if (!context) return 101;

  auto window = load_window_module();
  if (!window) return fail_start(window.error());
  return (*window)->run(std::move(*context), std::move(held_lock));
}

}  // namespace kelnir
