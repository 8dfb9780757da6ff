/*
 * Builds the application context on its own thread with a set stack size, then assembles the shell
 * application from plugins, sidecar state, the command handler with its external bodies, the setup
 * and window-event hooks and the backend, and runs it. Every failure is printed and becomes exit
 * code 101. The context must exist before the instance claim, because the claim is given that
 * context, and the claim is decided before any builder work.
 */
#include "start_application.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "commands/dispatcher.hpp"
#include "commands/printer/printer_commands.hpp"
#include "hub_discovery/discovery.hpp"
#include "updater/install_updater.hpp"
#include "updater/manual_check.hpp"
#include "desktop_hooks.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "second_launch.hpp"
#include "setup.hpp"
#include "weak_app.hpp"
#include "sidecar/sidecar_state.hpp"

namespace kelnir {
namespace {

// Shared between the caller and the context thread; the caller reads result only after joining the
// thread, so no lock is needed.
struct ContextJob {
  const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>* create_context;
  shell::EmbeddedAssets assets;
  std::optional<shell::Result<shell::AppContext>> result;
};

void* context_thread_body(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  pthread_setname_np(pthread_self(), "app-context");
  job->result = (*job->create_context)(std::move(job->assets));
  return nullptr;
}

// The bodies of the commands whose subsystems live beside the command bridge.
commands::ExternalBodies external_command_bodies() {
  commands::ExternalBodies bodies;
  bodies.discover_hubs = hub_discovery::discover_hubs;
  bodies.list_printers = commands::printer::list_printers_json;
  bodies.print_receipt = commands::printer::print_receipt_json;
  // The three update commands and the supervisor's delayed update start.
  updater::install_updater(bodies);
  return bodies;
}

}  // namespace

std::optional<shell::AppContext> build_context_on_thread(
    const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>& create_context) {
  ContextJob job{&create_context, config::embedded_assets(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The context is created on a separate thread so that its stack size can be set by
  // CONTEXT_THREAD_STACK_BYTES instead of using the caller's stack.
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);

  // An empty result means the thread stored nothing and is reported as "no result"; a failed
  // result reports its own error.
  if (!job.result || !*job.result) {
    std::string cause = job.result ? job.result->error() : std::string("no result");
    std::fprintf(stderr, "The generated application context failed during its creation: %s\n", cause.c_str());
    return std::nullopt;
  }
  return std::move(**job.result);
}

int run_application(StartOptions options) {
  auto create_context = options.create_context ? options.create_context : config::create_app_context;
  auto context = build_context_on_thread(create_context);
  // 101 is the exit code for every start-up failure in this function.
  if (!context) return 101;

  if (options.claim_instance) {
    auto claimed = options.claim_instance(*context);
    if (!claimed) {
      std::fprintf(stderr, "Error while running Kelnir Ostrel: %s\n", claimed.error().c_str());
      return 101;
    }
    // A successful claim that answers false means the start does not go on, and the program exits
    // with 0.
    if (!*claimed) return 0;
  }

  shell::AppBuilder builder;

  // The window-event handler needs the application; the setup hook, which
  // runs right after the window is created, hands it over.
  auto running_app = std::make_shared<WeakApp>();

  // Hands a later launch's arguments and working directory to focus_main_on_second_instance.
  StartOptions::SecondLaunch on_second_launch = [](shell::AppHandle& app, std::vector<std::string> args,
                                                   std::string cwd) {
    focus_main_on_second_instance(app, args, cwd);
  };
  for (auto& plugin : options.make_plugins(on_second_launch)) builder.plugin(std::move(plugin));

  builder.manage(std::make_shared<SidecarState>());
  builder.invoke_handler(commands::make_command_handler(external_command_bodies()));
  desktop_hooks().run_manual_update_check = updater::run_manual_update_check;
  builder.setup([running_app](shell::AppHandle& app) {
    *running_app = WeakApp(app);
    return setup_app(app);
  });
  builder.on_window_event([running_app](const shell::Window& window, shell::WindowEvent& event) {
    // Events that arrive before setup has stored the application, or after it is gone, find
    // nothing to lock and are dropped.
    if (auto app = running_app->lock()) handle_window_event(*app, window, event);
  });
  builder.backend(options.make_backend());
  if (options.customize) options.customize(builder);

  auto outcome = builder.run(std::move(*context));
  if (!outcome) {
    // Setup failures already carry their own prefix and are printed as they are; every other run
    // error gets the program's prefix.
    if (outcome.error().starts_with("Failed to setup app: ")) {
      std::fprintf(stderr, "%s\n", outcome.error().c_str());
    } else {
      std::fprintf(stderr, "Error while running Kelnir Ostrel: %s\n", outcome.error().c_str());
    }
    return 101;
  }
  return *outcome;
}

}  // namespace kelnir
