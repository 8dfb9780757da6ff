#pragma once
// The program on the headless back end with the supervisor's start-up
// started the way the setup hook starts it, and a counting update starter;
// what quit and close do when it goes.
#include <atomic>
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
        .manage(std::make_shared<BackgroundUpdateStarter>(
            BackgroundUpdateStarter{[starts = update_starts_](shell::AppHandle app) {
              if (app.valid()) ++*starts;
            }}))
        .setup([&ready, timings](shell::AppHandle& app) -> shell::Status {
          ready.set_value(app);
          if (!start_sidecar_in_background(app, timings)) return shell::fail("the runtime has stopped");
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
  // The delayed update starts this application made.
  int update_starts() const { return *update_starts_; }
  shell::headless::WindowState main() const { return backend_->window("main")->state(); }
  std::vector<std::string> navigations() const { return main().navigations; }
  bool navigated() const { return !navigations().empty(); }
  pid_t server_pid() {
    return state_->with_child([](const SharedChild& c) { return c ? c->id() : pid_t{0}; });
  }
  // What the program has done so far, for a failing assertion that waited:
  // the navigations and scripts of `main` and the server's state.
  std::string seen() {
    std::string text = "navigations of main:\n";
    for (const auto& n : navigations()) text += "  " + n + "\n";
    text += "scripts evaluated in main: " + std::to_string(main().scripts.size()) + "\n";
    SharedChild child = state_->with_child([](const SharedChild& c) { return c; });
    text += "server: ";
    if (!child) {
      text += "none held\n";
    } else {
      auto status = child->try_wait();
      text += "process " + std::to_string(child->id()) + ", " +
              (!status   ? "state unknown: " + status.error()
               : *status ? exit_status_text(**status)
                         : std::string("running")) +
              "\n";
    }
    return text + "port: " + std::to_string(get_sidecar_port(*state_)) + "\n";
  }

 private:
  std::shared_ptr<SidecarState> state_ = std::make_shared<SidecarState>();
  std::shared_ptr<std::atomic<int>> update_starts_ = std::make_shared<std::atomic<int>>(0);
  shell::headless::HeadlessBackend* backend_ = nullptr;
  shell::AppHandle app_;
  std::thread loop_;
};

}  // namespace kelnir::sidecar::test
