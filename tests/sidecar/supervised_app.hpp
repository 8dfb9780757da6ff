#pragma once
// The program on the headless back end with the supervisor's start-up thread
// started the way the setup hook starts it; what quit and close do when it
// goes.
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/startup.hpp"

namespace kelnir::sidecar::test {

class SupervisedApp {
 public:
  SupervisedApp(shell::PathResolver resolver, const std::string& identifier, SupervisorTimings timings,
                bool with_main = true) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::AppContext context;
    context.identity.identifier = identifier;
    context.identity.version = "1.0.37";
    context.main_window.create = with_main;
    std::promise<shell::AppHandle> ready;
    auto handle = ready.get_future();
    shell::AppBuilder builder;
    builder.backend(std::move(backend))
        .path_resolver(std::move(resolver))
        .manage(state_)
        .setup([&ready, timings](shell::AppHandle& app) -> shell::Status {
          ready.set_value(app);
          std::thread([app, timings] { start_sidecar_and_navigate(app, timings); }).detach();
          return {};
        });
    loop_ = std::thread([builder = std::move(builder), context = std::move(context)]() mutable {
      (void)builder.run(std::move(context));
    });
    app_ = handle.get();
  }
  ~SupervisedApp() {
    stop_sidecar(*state_);  // what quit and close do
    app_.exit(0);
    loop_.join();
  }
  SupervisedApp(const SupervisedApp&) = delete;
  SupervisedApp& operator=(const SupervisedApp&) = delete;

  SidecarState& state() { return *state_; }
  shell::headless::WindowState main() const { return backend_->window("main")->state(); }
  std::vector<std::string> navigations() const { return main().navigations; }
  bool navigated() const { return !navigations().empty(); }
  pid_t server_pid() {
    return state_->with_child([](const SharedChild& c) { return c ? c->id() : pid_t{0}; });
  }

 private:
  std::shared_ptr<SidecarState> state_ = std::make_shared<SidecarState>();
  shell::headless::HeadlessBackend* backend_ = nullptr;
  shell::AppHandle app_;
  std::thread loop_;
};

}  // namespace kelnir::sidecar::test
