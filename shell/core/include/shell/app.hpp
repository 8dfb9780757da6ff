#pragma once
// The application builder, the plugin interface and (via app_handle.hpp) the
// application handle. run() initialises the plugins in order, runs the back
// end's event loop, creates the `main` window when the loop is ready and calls
// the setup hook once on the main thread.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <typeindex>

#include "shell/app_handle.hpp"
#include "shell/backend.hpp"
#include "shell/facility.hpp"
#include "shell/invoke.hpp"
#include "shell/pipeline.hpp"
#include "shell/process.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace shell {

// The window shell's own version, told to pages (app.shellVersion()).
inline constexpr std::string_view kShellVersion = "1.0.0";

// Facilities; initialised in registration order inside run().
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;  // facility key, e.g. "single-instance"
  // `settings` is plugin_settings[name()] of the context, or null. An error
  // ends run() with that error. To end run() early with an exit code (a
  // second launch handing over to the first), call app.exit(code) and return
  // success: run() returns the code before the loop starts.
  virtual Status initialize(AppHandle& /*app*/, const nlohmann::ordered_json& /*settings*/) { return {}; }
  // The facility's page operations (see shell/facility.hpp), dispatched as
  // "<facility>:<operation>" after the permission check. Asked once, when
  // run() starts, before initialize.
  virtual OperationTable operations() { return {}; }
  // Main thread: a window of the definition was created (before the setup hook).
  virtual void on_window_created(const Window& /*window*/) {}
  // Main thread: before the program's window-event handlers.
  virtual void on_window_event(const Window& /*window*/, WindowEvent& /*event*/) {}
  // Main thread: run() is about to return (the loop has ended, or ended
  // before it started); only for plugins whose initialize succeeded.
  // Release here what a new instance would need (locks, sockets).
  virtual void on_exit(AppHandle& /*app*/) {}
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& plugin(std::shared_ptr<Plugin> p);  // in order
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(std::function<Status(AppHandle&)> hook);
  AppBuilder& on_window_event(std::function<void(const Window&, WindowEvent&)> handler);
  // Main thread, once, however the loop ends (exit(), restart(), the last
  // window gone, or before it started): runs before the plugins' on_exit and
  // before restart() starts the new process, so whatever the program must
  // end with it (child processes) is gone before a new instance looks.
  AppBuilder& on_exit(std::function<void(AppHandle&)> hook);
  AppBuilder& backend(std::unique_ptr<Backend> backend);  // headless or GTK
  // How restart() starts the new process (default: the system's).
  AppBuilder& process_launcher(std::shared_ptr<ProcessLauncher> launcher);
  // Replaces the permission check (tests; default: shell_acl's decision).
  AppBuilder& access_check(AccessCheck check);
  // Replaces the path resolver (tests; default: from the context's identifier).
  AppBuilder& path_resolver(PathResolver resolver);
  // Sizes the worker and blocking pools (tests; default: AsyncRuntime's).
  AppBuilder& runtime_options(AsyncRuntime::Options options);

  // Err: run/plugin failure, or "Failed to setup app: <text>"; Ok: exit code.
  Result<int> run(AppContext context);

 private:
  AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
