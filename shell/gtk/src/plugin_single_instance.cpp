/*
 * Keeps one running instance per application identity. initialize takes a lock; when another
 * instance holds it, the launch is handed over and this process exits with code 0. The holder
 * listens for later launches and runs the second-launch callback and the deep-link facility on the
 * main loop. The lock is released on exit, or just before a process starts through the releasing
 * launcher, so that process can take it.
 */
#include <unistd.h>

#include "shell/gtk/plugins.hpp"
#include "shell/log.hpp"

namespace shell::gtk {
namespace {

// Gives up the lock before the inner launcher starts the new process; it keeps a reference to the
// plugin, which must outlive it.
class ReleasingLauncher final : public ProcessLauncher {
 public:
  ReleasingLauncher(SingleInstancePlugin& plugin, std::shared_ptr<ProcessLauncher> inner)
      : plugin_(plugin), inner_(std::move(inner)) {}
  Status launch(const LaunchCommand& command) override {
    plugin_.release();
    return inner_->launch(command);
  }

 private:
  SingleInstancePlugin& plugin_;
  std::shared_ptr<ProcessLauncher> inner_;
};

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_launch, std::optional<std::filesystem::path> folder)
    : on_second_launch_(std::move(on_second_launch)), folder_(std::move(folder)) {}

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_launch, std::unique_ptr<SingleInstanceLock> held)
    : on_second_launch_(std::move(on_second_launch)), lock_(std::move(held)) {}

Status SingleInstancePlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  std::lock_guard lock(mutex_);
  // A lock passed to the constructor is used as is; only otherwise is one acquired here.
  if (!lock_) {
    auto acquired = acquire(app);
    if (!acquired) return fail(acquired.error());
    if (!*acquired) {
      app.exit(0);
      return {};
    }
    lock_ = std::move(*acquired);
  }
  // The listener thread only hands the request to the main loop.
  lock_->listen([this, app](LaunchRequest request) {
    app.backend().post([this, app, request = std::move(request)]() mutable {
      if (on_second_launch_) on_second_launch_(app, request.args, request.cwd);
      // The deep-link facility, when registered, also gets the second launch's arguments.
      if (auto deep_link = app.plugin<DeepLinkPlugin>()) deep_link->receive_command_line(app, request.args);
    });
  });
  return {};
}

Result<std::unique_ptr<SingleInstanceLock>> SingleInstancePlugin::acquire(const AppHandle& app) const {
  const auto& id = app.context().identity.identifier;
  // With a folder, an empty identifier falls back to the name "shell"; without one, the lock is
  // looked up from the identifier alone.
  auto acquired = folder_ ? SingleInstanceLock::acquire(*folder_, id.empty() ? "shell" : id, own_launch_request())
                          : SingleInstanceLock::acquire_for(id);
  if (!acquired) return fail(acquired.error());
  // An empty pointer tells initialize that the launch went to the running instance.
  if (std::holds_alternative<SingleInstanceLock::HandedOver>(*acquired)) return std::unique_ptr<SingleInstanceLock>();
  return std::move(std::get<std::unique_ptr<SingleInstanceLock>>(*acquired));
}

void SingleInstancePlugin::on_exit(AppHandle&) { release(); }

void SingleInstancePlugin::release() {
  std::unique_ptr<SingleInstanceLock> lock;
  {
    std::lock_guard guard(mutex_);
    // Moved out under the mutex and released outside it, so any later call finds nothing and the
    // lock is released at most once.
    lock = std::move(lock_);
  }
  if (lock) lock->release();
}

std::shared_ptr<ProcessLauncher> SingleInstancePlugin::releasing_launcher(std::shared_ptr<ProcessLauncher> inner) {
  // Without an inner launcher the system process launcher is wrapped.
  return std::make_shared<ReleasingLauncher>(*this, inner ? std::move(inner) : make_system_process_launcher());
}

}  // namespace shell::gtk
