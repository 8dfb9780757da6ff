// The program's executable with a definition that can never be built: a
// launch that gets as far as building it ends with 101.
#include "executable_main.hpp"

int main() {
  return kelnir::executable_main(
      [](shell::EmbeddedAssets) -> shell::Result<shell::AppContext> { return shell::fail("built by this launch"); });
}
