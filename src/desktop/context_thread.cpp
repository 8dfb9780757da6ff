// The application definition, built on a thread of its own. Kept apart from
// the rest of start-up so the executable can build the definition without
// linking the subsystems the window module brings.
#include <cstdio>
#include <optional>

#include "config/embedded_assets.hpp"
#include "shell/dedicated_thread.hpp"
#include "start_application.hpp"

namespace kelnir {

std::optional<shell::AppContext> build_context_on_thread(
    const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>& create_context) {
  auto assets = config::embedded_assets();
  // A factory that throws leaves no result, which start-up reports as a failed build.
  std::optional<shell::Result<shell::AppContext>> result;
  auto ran = shell::run_on_dedicated_thread({"app-context", CONTEXT_THREAD_STACK_BYTES},
                                            [&] { result = create_context(std::move(assets)); });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().text().c_str());
    return std::nullopt;
  }

  if (!result || !*result) {
    std::string cause = result ? result->error().text() : std::string("no result");
    std::fprintf(stderr, "The generated application context failed during its creation: %s\n", cause.c_str());
    return std::nullopt;
  }
  return std::move(**result);
}

}  // namespace kelnir
