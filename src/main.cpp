// Process entry: the program on the GTK/WebKitGTK window back end.
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "registered_facility.hpp"
#include "start_application.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir {
namespace {

int executable_main() {
  StartOptions options;
  options.make_backend = [] { return shell::gtk::make_gtk_backend(); };
  std::shared_ptr<shell::gtk::SingleInstancePlugin> single_instance;
  options.make_plugins = [&single_instance](StartOptions::SecondLaunch on_second_launch) {
    single_instance = std::make_shared<shell::gtk::SingleInstancePlugin>(std::move(on_second_launch));
    return std::vector<std::shared_ptr<shell::Plugin>>{
        single_instance,
        std::make_shared<shell::gtk::ShellPlugin>(),
        std::make_shared<RegisteredFacility>("fs"),
        std::make_shared<shell::gtk::DialogPlugin>(),
        std::make_shared<shell::gtk::AutostartPlugin>(std::vector<std::string>{"--minimized"}),
        std::make_shared<shell::gtk::ProcessPlugin>(),
        std::make_shared<updater::UpdaterPlugin>(),
        std::make_shared<shell::gtk::NotificationPlugin>(),
        std::make_shared<shell::gtk::WindowStatePlugin>(),
        std::make_shared<shell::gtk::DeepLinkPlugin>(),
    };
  };
  options.customize = [&single_instance](shell::AppBuilder& builder) {
    builder.process_launcher(single_instance->releasing_launcher());
  };
  return run_application(std::move(options));
}

}  // namespace
}  // namespace kelnir

int main() { return kelnir::executable_main(); }
