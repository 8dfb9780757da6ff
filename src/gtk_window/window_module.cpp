// The window module: the program as the running instance (see
// window_program.hpp), behind the one entry the executable looks up.
#include "window_module.hpp"

#include "gtk_window/window_program.hpp"

namespace kelnir {
namespace {

int run(shell::AppContext context, std::unique_ptr<shell::SingleInstanceLock> held_lock) {
  return run_window_program(std::move(context), std::move(held_lock));
}

constexpr WindowModule kModule{&run};

}  // namespace
}  // namespace kelnir

extern "C" __attribute__((visibility("default"))) const kelnir::WindowModule* kelnir_window_module() {
  return &kelnir::kModule;
}
