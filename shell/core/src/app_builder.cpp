/*
 * Collects the program's plugins, states, hooks, back end and overrides, then runs the application
 * once. run() moves everything into a shared AppCore, fills unset pieces with defaults and
 * registers the core and plugin operation tables. It then attaches the back end, initialises the
 * plugins in order and hands control to the back end's loop. One finish step marks the loop ended,
 * runs the exit hooks and the on_exit of initialised plugins, then starts any pending relaunch.
 * The runtime is shut down on every return path.
 */
#include "app_core.hpp"
#include "facilities/core_facilities.hpp"
#include "shell/log.hpp"

namespace shell {

struct AppBuilder::Impl {
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler handler;
  std::function<Status(AppHandle&)> setup;
  std::vector<std::function<void(const Window&, WindowEvent&)>> window_handlers;
  std::vector<std::function<void(AppHandle&)>> exit_hooks;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<ProcessLauncher> launcher;
  AccessCheck access;
  std::optional<PathResolver> paths;
  AsyncRuntime::Options runtime;
  // Set by the first run(). A second run() fails, because the first has already moved the
  // collected pieces out.
  bool used = false;
};

AppBuilder::AppBuilder() : impl_(std::make_unique<Impl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// Null plugins are ignored. The order of addition is the order of registration, initialisation and
// window-event delivery.
AppBuilder& AppBuilder::plugin(std::shared_ptr<Plugin> p) {
  if (p) impl_->plugins.push_back(std::move(p));
  return *this;
}
// Keyed by type, so a second state of the same type replaces the first.
AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  impl_->states[type] = std::move(state);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<Status(AppHandle&)> hook) {
  impl_->setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(const Window&, WindowEvent&)> handler) {
  if (handler) impl_->window_handlers.push_back(std::move(handler));
  return *this;
}
AppBuilder& AppBuilder::on_exit(std::function<void(AppHandle&)> hook) {
  if (hook) impl_->exit_hooks.push_back(std::move(hook));
  return *this;
}
AppBuilder& AppBuilder::backend(std::unique_ptr<Backend> backend) {
  impl_->backend = std::move(backend);
  return *this;
}
AppBuilder& AppBuilder::process_launcher(std::shared_ptr<ProcessLauncher> launcher) {
  impl_->launcher = std::move(launcher);
  return *this;
}
AppBuilder& AppBuilder::access_check(AccessCheck check) {
  impl_->access = std::move(check);
  return *this;
}
AppBuilder& AppBuilder::path_resolver(PathResolver resolver) {
  impl_->paths = std::move(resolver);
  return *this;
}

AppBuilder& AppBuilder::runtime_options(AsyncRuntime::Options options) {
  impl_->runtime = options;
  return *this;
}

Result<int> AppBuilder::run(AppContext context) {
  if (impl_->used) return fail("The application was already run");
  impl_->used = true;
  if (!impl_->backend) return fail("No window back end was given");

  auto core = std::make_shared<detail::AppCore>();
  // The default resolver is built from the identifier before the context is moved into the core.
  core->paths = impl_->paths ? std::move(*impl_->paths) : PathResolver(context.identity.identifier);
  core->app_context = std::move(context);
  core->runtime = std::make_unique<AsyncRuntime>(impl_->runtime);
  core->window_backend = std::move(impl_->backend);
  core->plugins = std::move(impl_->plugins);
  core->states = std::move(impl_->states);
  core->handler = std::move(impl_->handler);
  core->setup = std::move(impl_->setup);
  core->window_handlers = std::move(impl_->window_handlers);
  // An unset launcher or access check falls back to the system launcher or the ACL-based check.
  core->launcher = impl_->launcher ? std::move(impl_->launcher) : make_system_process_launcher();
  core->access = impl_->access ? std::move(impl_->access) : AccessCheck(default_access_check);

  // Stops the runtime on every way out, so tasks holding handles are released.
  struct RuntimeStop {
    detail::AppCore& core;
    ~RuntimeStop() { core.runtime->shutdown(); }
  } runtime_stop{*core};

  if (auto added = detail::add_core_facilities(core->facilities); !added) return fail(added.error());
  for (const auto& p : core->plugins) {
    auto table = p->operations();
    // Plugins with no operations add no facility.
    if (table.empty()) continue;
    if (auto added = core->facilities.add(p->name(), std::move(table)); !added) return fail(added.error());
  }

  // The back end is attached before any plugin is initialised, so a failure here runs no plugin
  // hooks.
  if (auto attached = core->window_backend->attach(*core); !attached) return fail(attached.error());

  AppHandle app(core);
  // Counts successful initialize calls. Because the loop returns at the first failure, these are
  // exactly the first `initialised` plugins, and finish relies on that.
  std::size_t initialised = 0;
  auto exit_hooks = std::move(impl_->exit_hooks);
  // The program's exit hooks run, plugins that were initialised hear of the
  // end; then a pending restart starts the new process.
  auto finish = [&](Result<int> outcome) -> Result<int> {
    {
      std::scoped_lock lock(core->loop_mutex);
      // Marking the loop ended first means a later request_exit from a hook does nothing, and emit
      // stops posting to windows.
      core->loop_state = detail::LoopState::ended;
    }
    for (auto& hook : exit_hooks) hook(app);
    for (std::size_t i = 0; i < initialised; ++i) core->plugins[i]->on_exit(app);
    std::optional<LaunchCommand> relaunch;
    {
      std::scoped_lock lock(core->loop_mutex);
      relaunch.swap(core->relaunch);
    }
    // A relaunch starts only when the run succeeded. For example, a restart requested together
    // with a setup failure returns the failure and starts nothing.
    if (relaunch && outcome) {
      if (auto started = core->launcher->launch(*relaunch); !started)
        return fail("Failed to restart: " + started.error());
    }
    return outcome;
  };

  for (const auto& p : core->plugins) {
    const auto& all = core->app_context.plugin_settings;
    // A plugin absent from plugin_settings, or settings that are not an object, gets null JSON.
    static const nlohmann::ordered_json none;
    const std::string key(p->name());
    const auto& settings = all.is_object() && all.contains(key) ? all.at(key) : none;
    auto initialized = p->initialize(app, settings);
    if (initialized) ++initialised;
    std::optional<int> early;
    {
      std::scoped_lock lock(core->loop_mutex);
      // Read after each plugin, since its initialize may itself have requested an exit.
      early = core->exit_before_loop;
    }
    // A failure is reported ahead of an early exit request.
    if (!initialized) return finish(fail(initialized.error()));
    if (early) return finish(*early);  // e.g. a second launch handed over
  }

  std::optional<Error> start_error;
  auto on_ready = [&] {
    {
      std::scoped_lock lock(core->loop_mutex);
      core->loop_state = detail::LoopState::running;
      // An exit requested after the plugin checks but before the loop started quits at once, and
      // no main window is created.
      if (core->exit_before_loop) {
        core->window_backend->quit(*core->exit_before_loop);
        return;
      }
    }
    const auto& definition = core->app_context.main_window;
    if (definition.create) {
      if (auto created = core->create_window(definition); !created) {
        start_error = "Failed to create window " + definition.label + ": " + created.error();
        // The code the loop then returns is discarded; start_error is reported instead.
        core->window_backend->quit(101);
        return;
      }
    }
    if (core->setup) {
      if (auto done = core->setup(app); !done) {
        start_error = Error("Failed to setup app: " + done.error().text(), ErrorKind::setup_failed);
        core->window_backend->quit(101);
      }
    }
  };

  auto code = core->window_backend->run(on_ready);
  if (start_error) return finish(fail(*start_error));
  return finish(std::move(code));
}

}  // namespace shell
