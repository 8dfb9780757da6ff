// The program module: the program as the running instance (see
// window_program.hpp) with the built-in definition, behind the one entry the
// launcher looks up.
#include "config/app_context.hpp"
#include "gtk_window/window_program.hpp"
#include "shell/boundary_guard.hpp"

extern "C" __attribute__((visibility("default"))) int kelnir_program_main(const kelnir_held_instance* held) {
  return shell::guard_boundary("program entry", 101,
                               [&] { return kelnir::run_window_program(*held, kelnir::config::create_app_context); });
}
