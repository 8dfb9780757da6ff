/*
 * Keeps the lock taken at launch. initialize starts the lock's listener, and each request it
 * receives is posted to the back end's main loop, where first the second-launch callback and then
 * the deep-link plugin see its arguments. on_exit gives the lock up.
 */
#include "single_instance_plugin.hpp"

#include <utility>

#include "shell/deep_link_plugin.hpp"

namespace kelnir {

WindowsSingleInstance::WindowsSingleInstance(Callback on_second_launch, std::unique_ptr<shell::SingleInstanceLock> held)
    : on_second_launch_(std::move(on_second_launch)), lock_(std::move(held)) {}

shell::Status WindowsSingleInstance::initialize(shell::AppHandle& app, const nlohmann::ordered_json&) {
  std::lock_guard guard(mutex_);
  // A plugin built without a lock fails to initialize.
  if (!lock_) return shell::fail("the single-instance lock was not taken");
  // The listener thread only hands the request to the main loop.
  lock_->listen([this, app](shell::LaunchRequest request) {
    // The request is moved into the posted task and app is copied, so nothing refers to the
    // listener's frame.
    app.backend().post([this, app, request = std::move(request)]() mutable {
      if (on_second_launch_) on_second_launch_(app, request.args, request.cwd);
      if (auto deep_link = app.plugin<shell::DeepLinkPlugin>()) deep_link->receive_command_line(app, request.args);
    });
  });
  return {};
}

void WindowsSingleInstance::on_exit(shell::AppHandle&) {
  // The lock is moved out under the mutex and released only after the mutex is dropped. A second
  // on_exit then finds null and releases nothing.
  std::unique_ptr<shell::SingleInstanceLock> lock;
  {
    std::lock_guard guard(mutex_);
    lock = std::move(lock_);
  }
  if (lock) lock->release();
}

}  // namespace kelnir
