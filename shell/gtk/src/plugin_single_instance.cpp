#include <unistd.h>

#include "shell/gtk/plugins.hpp"
#include "shell/log.hpp"

namespace shell::gtk {
namespace {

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

std::string working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_launch, std::optional<std::filesystem::path> folder)
    : on_second_launch_(std::move(on_second_launch)), folder_(std::move(folder)) {}

Status SingleInstancePlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  std::filesystem::path folder;
  if (folder_) {
    folder = *folder_;
  } else {
    const auto& id = app.context().identity.identifier;
    auto found = instance_folder(id.empty() ? "shell" : id);
    if (!found) return fail(found.error());
    folder = *found;
  }
  const auto& id = app.context().identity.identifier;
  auto acquired = SingleInstanceLock::acquire(folder, id.empty() ? "shell" : id,
                                              LaunchRequest{own_command_line(), working_folder()});
  if (!acquired) return fail(acquired.error());
  if (std::holds_alternative<SingleInstanceLock::HandedOver>(*acquired)) {
    app.exit(0);
    return {};
  }
  std::lock_guard lock(mutex_);
  lock_ = std::move(std::get<std::unique_ptr<SingleInstanceLock>>(*acquired));
  // The listener thread only hands the request to the main loop.
  lock_->listen([this, app](LaunchRequest request) {
    app.backend().post([this, app, request = std::move(request)]() mutable {
      if (on_second_launch_) on_second_launch_(app, request.args, request.cwd);
      if (auto deep_link = app.plugin<DeepLinkPlugin>()) deep_link->receive_command_line(app, request.args);
    });
  });
  return {};
}

void SingleInstancePlugin::on_exit(AppHandle&) { release(); }

void SingleInstancePlugin::release() {
  std::unique_ptr<SingleInstanceLock> lock;
  {
    std::lock_guard guard(mutex_);
    lock = std::move(lock_);
  }
  if (lock) lock->release();
}

std::shared_ptr<ProcessLauncher> SingleInstancePlugin::releasing_launcher(std::shared_ptr<ProcessLauncher> inner) {
  return std::make_shared<ReleasingLauncher>(*this, inner ? std::move(inner) : make_system_process_launcher());
}

}  // namespace shell::gtk
