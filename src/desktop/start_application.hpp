#pragma once
// Process start-up: the window-shell application with its plugins, the one
// managed state, the command handler, the setup hook and the window-event
// handler, and the application definition built on a thread of its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kelnir {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

struct StartOptions {
  // The window back end (GTK in the program, headless in tests).
  std::function<std::unique_ptr<shell::Backend>()> make_backend;
  // The ten plugins in registration order. `on_second_launch` is the
  // single-instance callback.
  using SecondLaunch = std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string cwd)>;
  std::function<std::vector<std::shared_ptr<shell::Plugin>>(SecondLaunch on_second_launch)> make_plugins;
  // Builds the application definition; the built-in one by default.
  std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)> create_context;
  // Extra builder settings (tests: path resolver, process launcher).
  std::function<void(shell::AppBuilder&)> customize;
};

// Runs the application and answers the process's exit code: the code of the
// exit request, or 101 when start-up fails (with the message on stderr).
int run_application(StartOptions options);

// The same with the definition already built (`create_context` unused).
int run_with_context(StartOptions options, shell::AppContext context);

// Builds the application definition on a thread with an 8 MiB stack. On
// failure writes the message to stderr and answers nullopt.
std::optional<shell::AppContext> build_context_on_thread(
    const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>& create_context);

}  // namespace kelnir
