#pragma once
// One running instance on Windows: the named mutex and pipe the launch took
// before anything else (shell/instance), and later launches handed to the
// main loop as second launches; a link among their arguments goes on to
// the deep-link plugin.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/single_instance_lock.hpp"

namespace kelnir {

class WindowsSingleInstance final : public shell::Plugin {
 public:
  using Callback = std::function<void(shell::AppHandle& app, std::vector<std::string> args, std::string cwd)>;
  WindowsSingleInstance(Callback on_second_launch, std::unique_ptr<shell::SingleInstanceLock> held);
  std::string_view name() const override { return "single-instance"; }
  shell::Status initialize(shell::AppHandle& app, const nlohmann::ordered_json& settings) override;
  void on_exit(shell::AppHandle& app) override;

 private:
  Callback on_second_launch_;
  std::mutex mutex_;
  std::unique_ptr<shell::SingleInstanceLock> lock_;
};

}  // namespace kelnir
