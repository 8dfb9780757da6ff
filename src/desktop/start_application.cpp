#include "start_application.hpp"

#include <cstdio>
#include <cstring>
#include <optional>

#include "commands/dispatcher.hpp"
#include "commands/printer/printer_commands.hpp"
#include "hub_discovery/discovery.hpp"
#include "updater/install_updater.hpp"
#include "updater/manual_check.hpp"
#include "desktop_hooks.hpp"
#include "shell/log.hpp"
#include "config/app_context.hpp"
#include "second_launch.hpp"
#include "setup.hpp"
#include "weak_app.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/startup.hpp"

namespace kelnir {
namespace {

// The bodies of the commands whose subsystems live beside the command bridge.
commands::ExternalBodies external_command_bodies(shell::AppBuilder& builder) {
  commands::ExternalBodies bodies;
  bodies.discover_hubs = hub_discovery::discover_hubs;
  bodies.list_printers = commands::printer::list_printers_json;
  bodies.print_receipt = commands::printer::print_receipt_json;
  // The three update commands and the supervisor's delayed update start.
  updater::install_updater(bodies, builder);
  return bodies;
}

}  // namespace

int run_application(StartOptions options) {
  auto create_context = options.create_context ? options.create_context : config::create_app_context;
  auto context = build_context_on_thread(create_context);
  if (!context) return 101;
  return run_with_context(std::move(options), std::move(*context));
}

int run_with_context(StartOptions options, shell::AppContext context) {
  shell::AppBuilder builder;

  // The window-event handler needs the application; the setup hook, which
  // runs right after the window is created, hands it over.
  auto running_app = std::make_shared<WeakApp>();

  StartOptions::SecondLaunch on_second_launch = [](shell::AppHandle& app, std::vector<std::string> args,
                                                   std::string cwd) { focus_main_on_second_instance(app, args, cwd); };
  for (auto& plugin : options.make_plugins(on_second_launch)) builder.plugin(std::move(plugin));

  builder.manage(std::make_shared<SidecarState>());
  builder.manage(std::make_shared<SplashStatus>());
  // However the program ends (a page's process exit or restart, the last
  // window gone), the local server ends first: before a restarted instance
  // looks for its port.
  builder.on_exit([](shell::AppHandle& app) {
    if (auto state = app.state<SidecarState>()) stop_sidecar(*state);
  });
  // A printing call still waiting on its printing system ends now, so the
  // runtime's end does not wait for it.
  builder.on_exit([](shell::AppHandle&) { commands::printer::end_printing(); });
  builder.invoke_handler(commands::make_command_handler(external_command_bodies(builder)));
  builder.manage(std::make_shared<DesktopHooks>(DesktopHooks{updater::start_tray_update_check}));
  builder.setup([running_app](shell::AppHandle& app) {
    *running_app = WeakApp(app);
    return setup_app(app);
  });
  builder.on_window_event([running_app](const shell::Window& window, shell::WindowEvent& event) {
    if (auto app = running_app->lock()) handle_window_event(*app, window, event);
  });
  builder.backend(options.make_backend());
  if (options.customize) options.customize(builder);

  auto outcome = builder.run(std::move(context));
  if (!outcome) {
    if (outcome.error().kind() == shell::ErrorKind::setup_failed) {
      std::fprintf(stderr, "%s\n", outcome.error().text().c_str());
      shell::log::error("kelnir_ostrel_lib", "{}", outcome.error());
    } else {
      std::fprintf(stderr, "Error while running Kelnir Ostrel: %s\n", outcome.error().text().c_str());
      shell::log::error("kelnir_ostrel_lib", "Error while running Kelnir Ostrel: {}", outcome.error());
    }
    return 101;
  }
  shell::log::info("kelnir_ostrel_lib", "Kelnir Ostrel ends with code {}", *outcome);
  return *outcome;
}

}  // namespace kelnir
