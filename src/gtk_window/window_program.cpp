#include "gtk_window/window_program.hpp"

#include "gtk_window/session_bus_warm_up.hpp"
#include "shell/fs_facility.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "start_application.hpp"

namespace kelnir {

int run_window_program(shell::AppContext context, std::unique_ptr<shell::SingleInstanceLock> held_lock,
                       updater::UpdaterOptions updater_options) {
  const SessionBusWarmUp session_bus;
  StartOptions options;
  options.make_backend = [] { return shell::gtk::make_gtk_backend(); };
  std::shared_ptr<shell::gtk::SingleInstancePlugin> single_instance;
  options.make_plugins = [&](StartOptions::SecondLaunch on_second_launch) {
    single_instance =
        std::make_shared<shell::gtk::SingleInstancePlugin>(std::move(on_second_launch), std::move(held_lock));
    return std::vector<std::shared_ptr<shell::Plugin>>{
        single_instance,
        std::make_shared<shell::gtk::ShellPlugin>(),
        std::make_shared<shell::FsFacility>(),
        std::make_shared<shell::gtk::DialogPlugin>(),
        std::make_shared<shell::gtk::AutostartPlugin>(std::vector<std::string>{"--minimized"}),
        std::make_shared<shell::gtk::ProcessPlugin>(),
        std::make_shared<updater::UpdaterPlugin>(std::move(updater_options)),
        std::make_shared<shell::gtk::NotificationPlugin>(),
        std::make_shared<shell::gtk::WindowStatePlugin>(),
        std::make_shared<shell::gtk::DeepLinkPlugin>(),
    };
  };
  options.customize = [&single_instance](shell::AppBuilder& builder) {
    builder.process_launcher(single_instance->releasing_launcher());
  };
  return run_with_context(std::move(options), std::move(context));
}

}  // namespace kelnir
