// The program module with a definition that can never be built: a launch
// that gets as far as building it ends with 101.
#include "gtk_window/window_program.hpp"

extern "C" __attribute__((visibility("default"))) int kelnir_program_main(const kelnir_held_instance* held) {
  return kelnir::run_window_program(*held, [](shell::EmbeddedAssets) -> shell::Result<shell::AppContext> {
    return shell::fail("built by this launch");
  });
}
