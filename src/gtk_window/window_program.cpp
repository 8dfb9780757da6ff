/*
 * Turns the launcher's held instance into the running program: it settles the process environment,
 * takes over the instance lock, builds the definition on a thread of its own, starts the program
 * log, then holds the session bus and hands start options to run_with_context. The plugin list is
 * built inside the make_plugins callback, which is where the lock moves into the single-instance
 * plugin. The customize callback reads that plugin, so it depends on make_plugins having run
 * before it.
 */
#include "gtk_window/window_program.hpp"

#include "gtk_window/session_bus_warm_up.hpp"
#include "log_file.hpp"
#include "process_environment.hpp"
#include "shell/fs_facility.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/single_instance_lock.hpp"
#include "start_application.hpp"

namespace kelnir {

int run_window_program(const kelnir_held_instance& held, ContextFactory create_context,
                       updater::UpdaterOptions updater_options) {
  settle_process_environment();
  auto held_lock = shell::SingleInstanceLock::adopt(held.lock_fd, held.listen_fd, held.socket_path);
  auto context = build_context_on_thread(create_context);
  // Building the definition failed; 101 is the start-up failure code the header promises.
  if (!context) return 101;
  start_program_log(context->identity.identifier, shell::app_version_text(*context));

  // Declared before run_with_context, so the connection is held, and the warm-up thread joined at
  // destruction, only once the program has returned.
  const SessionBusWarmUp session_bus;
  StartOptions options;
  options.make_backend = [] { return shell::gtk::make_gtk_backend(); };
  std::shared_ptr<shell::gtk::SingleInstancePlugin> single_instance;
  // held_lock is moved into the single-instance plugin here, so this callback is where the
  // instance lock changes owner.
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
  // Captures single_instance by reference and dereferences it, so this must run after make_plugins
  // has filled it in.
  options.customize = [&single_instance](shell::AppBuilder& builder) {
    builder.process_launcher(single_instance->releasing_launcher());
  };
  return run_with_context(std::move(options), std::move(*context));
}

}  // namespace kelnir
