#include "app_core.hpp"
#include "shell/log.hpp"

namespace shell {

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  if (auto slot = core_->find_window(label)) return Window(std::move(slot));
  return std::nullopt;
}

std::shared_ptr<void> AppHandle::state_by_type(std::type_index type) const {
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

const AppContext& AppHandle::context() const { return core_->app_context; }
const PathResolver& AppHandle::path() const { return core_->paths; }
AsyncRuntime& AppHandle::runtime() const { return *core_->runtime; }
const std::vector<std::shared_ptr<Plugin>>& AppHandle::plugins() const { return core_->plugins; }
Backend& AppHandle::backend() const { return *core_->window_backend; }

void AppHandle::emit(std::string event, nlohmann::ordered_json payload) const { core_->emit(event, payload); }

std::uint64_t AppHandle::listen(std::string event, std::function<void(const nlohmann::json&)> handler) const {
  std::scoped_lock lock(core_->listeners_mutex);
  const auto id = core_->next_listener++;
  core_->listeners.emplace(
      id, detail::AppCore::Listener{std::move(event),
                                    std::make_shared<std::function<void(const nlohmann::json&)>>(std::move(handler))});
  return id;
}

void AppHandle::unlisten(std::uint64_t id) const {
  std::scoped_lock lock(core_->listeners_mutex);
  core_->listeners.erase(id);
}

void AppHandle::admit_page_origins(std::vector<std::string> origins) const {
  {
    std::scoped_lock lock(core_->origins_mutex);
    core_->remote_origins = std::move(origins);
  }
  // Before any later navigation of this thread reaches the windows. The
  // posted task holds the application weakly: posted after the loop ended,
  // it stays in the back end's queue, which the application owns.
  if (core_->window_backend->is_main_thread()) {
    core_->window_backend->admitted_origins_changed();
  } else {
    core_->window_backend->post([weak = std::weak_ptr<detail::AppCore>(core_)] {
      if (auto core = weak.lock()) core->window_backend->admitted_origins_changed();
    });
  }
}

void AppHandle::exit(int code) const { core_->request_exit(code); }

// The new process is started only after the loop has ended and the plugins
// have let go of what they hold (the single-instance lock above all);
// started earlier it would find this instance still running and hand over
// to it.
void AppHandle::restart() const {
  auto command = current_process_command();
  if (!command) {
    log::error("shell", "Failed to restart: {}", command.error());
    return;
  }
  {
    std::scoped_lock lock(core_->loop_mutex);
    if (core_->loop_state == detail::LoopState::ended) return;
    if (!core_->relaunch) core_->relaunch = std::move(*command);
  }
  exit(0);
}

}  // namespace shell
