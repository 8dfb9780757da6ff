#pragma once
// Runs an application on the headless back end in the calling thread.
#include <chrono>
#include <memory>

#include "shell/app.hpp"
#include "shell/headless/backend.hpp"

namespace shell_test {

inline shell::AppContext test_context() {
  shell::AppContext context;
  context.identity.identifier = "test.shell.core";
  return context;
}

struct TestApp {
  std::shared_ptr<shell::headless::HeadlessBackend> backend = std::make_shared<shell::headless::HeadlessBackend>();
  shell::AppBuilder builder;

  TestApp() {
    builder.backend(shell::headless::shared_backend(backend));
    builder.path_resolver(shell::PathResolver(
        "test.shell.core", [](std::string_view) { return std::nullopt; },
        [] { return shell::Result<std::filesystem::path>("/x/y"); }));
  }

  // `hook` is the setup hook; a watchdog turns a hang into exit code 99.
  shell::Result<int> run(std::function<shell::Status(shell::AppHandle&)> hook,
                         shell::AppContext context = test_context()) {
    builder.setup([hook = std::move(hook)](shell::AppHandle& app) {
      app.runtime().after(std::chrono::seconds(20), [app] { app.exit(99); });
      return hook ? hook(app) : shell::Status{};
    });
    return builder.run(std::move(context));
  }
};

}  // namespace shell_test
