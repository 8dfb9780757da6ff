// The window back end module: GTK + WebKitGTK and the Linux facilities, in
// the program's registration order.
#include "window_module.hpp"

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"

namespace kelnir {
namespace {

std::unique_ptr<shell::Backend> make_backend() { return shell::gtk::make_gtk_backend(); }

WindowPlugins make_plugins(WindowPluginsRequest request) {
  auto single_instance = std::make_shared<shell::gtk::SingleInstancePlugin>(std::move(request.on_second_launch),
                                                                            std::move(request.held_lock));
  WindowPlugins out;
  out.plugins = {
      single_instance,
      std::make_shared<shell::gtk::ShellPlugin>(),
      std::move(request.file_system),
      std::make_shared<shell::gtk::DialogPlugin>(),
      std::make_shared<shell::gtk::AutostartPlugin>(std::vector<std::string>{"--minimized"}),
      std::make_shared<shell::gtk::ProcessPlugin>(),
      std::move(request.updater),
      std::make_shared<shell::gtk::NotificationPlugin>(),
      std::make_shared<shell::gtk::WindowStatePlugin>(),
      std::make_shared<shell::gtk::DeepLinkPlugin>(),
  };
  out.launcher = single_instance->releasing_launcher();
  return out;
}

constexpr WindowModule kModule{&make_backend, &make_plugins};

}  // namespace
}  // namespace kelnir

extern "C" __attribute__((visibility("default"))) const kelnir::WindowModule* kelnir_window_module() {
  return &kelnir::kModule;
}
