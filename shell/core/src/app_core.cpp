/*
 * Keeps the running application's windows, exit requests and event delivery. Windows live in a
 * label-keyed map under windows_mutex. Creation tells each plugin; removal and other window events
 * go to the plugins, then to the program's handlers, and removing the last window requests exit
 * code 0. request_exit acts by loop state: it keeps the first code before the loop, asks the back
 * end to quit while the loop runs, and does nothing after the end. Events reach native listeners
 * first, then are posted to each window's page only while the loop runs.
 */
#include "app_core.hpp"

#include "shell/log.hpp"

namespace shell::detail {

namespace {
constexpr std::string_view kTarget = "shell";
}

std::shared_ptr<WindowSlot> AppCore::find_window(std::string_view label) const {
  std::scoped_lock lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

Result<Window> AppCore::create_window(const WindowDefinition& definition) {
  // A duplicate label is refused before the back end creates anything.
  if (find_window(definition.label)) return fail("A window labelled " + definition.label + " already exists");
  auto native = window_backend->create_window(definition, resolve_window_url(definition.url));
  if (!native) return fail(native.error());
  auto slot = std::make_shared<WindowSlot>();
  slot->label = definition.label;
  slot->native = std::move(*native);
  // Held weakly, so a slot does not keep the core alive.
  slot->app = weak_from_this();
  {
    std::scoped_lock lock(windows_mutex);
    windows.emplace(slot->label, slot);
  }
  Window window(slot);
  for (const auto& p : plugins) p->on_window_created(window);
  return window;
}

void AppCore::dispatch_window_event(const Window& window, WindowEvent& event) {
  for (const auto& p : plugins) p->on_window_event(window, event);
  for (const auto& h : window_handlers) h(window, event);
}

void AppCore::remove_window(const std::shared_ptr<WindowSlot>& slot) {
  // The exchange makes removal happen once, even when a close path and a back-end destroy report
  // arrive for the same window.
  if (slot->destroyed.exchange(true)) return;
  bool none_left = false;
  {
    std::scoped_lock lock(windows_mutex);
    windows.erase(slot->label);
    none_left = windows.empty();
  }
  // The window's page resources and page listeners are dropped before plugins and handlers hear
  // `destroyed`.
  resources.close_all(slot->label);
  page_listeners.clear(slot->label);
  WindowEvent destroyed(WindowEvent::Kind::destroyed);
  dispatch_window_event(Window(slot), destroyed);
  // The loop ends by default once the last window is gone.
  if (none_left) request_exit(0);
}

void AppCore::run_close_path(const std::string& label) {
  auto slot = find_window(label);
  // An unknown or already destroyed label is ignored, so repeated close requests do nothing.
  if (!slot || slot->destroyed.load()) return;
  WindowEvent event(WindowEvent::Kind::close_requested);
  dispatch_window_event(Window(slot), event);
  // If any plugin or handler called prevent_close, the window stays open and nothing is destroyed.
  if (event.close_prevented()) return;
  slot->native->destroy();
  remove_window(slot);
}

void AppCore::close_requested(const std::string& label) { run_close_path(label); }

void AppCore::window_destroyed(const std::string& label) {
  if (auto slot = find_window(label)) remove_window(slot);
}

void AppCore::window_event(const std::string& label, WindowEvent::Kind kind) {
  auto slot = find_window(label);
  if (!slot) return;
  WindowEvent event(kind);
  dispatch_window_event(Window(slot), event);
}

Result<std::optional<ServedAsset>> AppCore::serve_asset(std::string_view path) const {
  return shell::serve_asset(app_context, path);
}

std::vector<std::string> AppCore::admitted_origins() const {
  std::vector<std::string> origins{std::string(kAppContentOrigin)};
  std::scoped_lock lock(origins_mutex);
  origins.insert(origins.end(), remote_origins.begin(), remote_origins.end());
  return origins;
}

void AppCore::run_blocking(std::function<void()> task) {
  if (runtime) runtime->spawn_blocking(std::move(task));
}

bool AppCore::loop_running() const {
  std::scoped_lock lock(loop_mutex);
  return loop_state == LoopState::running;
}

void AppCore::request_exit(int code) {
  std::scoped_lock lock(loop_mutex);
  switch (loop_state) {
    case LoopState::before:
      // Only the first code before the loop is kept. For example, exit(3) then exit(0) during
      // plugin initialisation leaves 3.
      if (!exit_before_loop) exit_before_loop = code;
      break;
    case LoopState::running:
      window_backend->quit(code);
      break;
    case LoopState::ended:
      break;
  }
}

void AppCore::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // Matching handlers are collected under the lock and called after it is released. The shared
  // pointers keep each handler alive even if it is removed meanwhile.
  std::vector<std::shared_ptr<std::function<void(const nlohmann::json&)>>> matching;
  {
    std::scoped_lock lock(listeners_mutex);
    for (const auto& [id, l] : listeners)
      if (l.event == event) matching.push_back(l.handler);
  }
  if (!matching.empty()) {
    // One conversion from ordered to plain JSON serves every native listener.
    const nlohmann::json native_payload = payload;
    for (const auto& h : matching) (*h)(native_payload);
  }

  if (!loop_running()) return;
  std::vector<std::shared_ptr<WindowSlot>> targets;
  {
    std::scoped_lock lock(windows_mutex);
    for (const auto& [label, slot] : windows) targets.push_back(slot);
  }
  for (auto& slot : targets) emit_to(slot, event, payload);
}

void AppCore::emit_to(const std::shared_ptr<WindowSlot>& slot, const std::string& event,
                      const nlohmann::ordered_json& payload) {
  if (!loop_running()) return;
  // Delivery runs on the back end's loop. The slot is checked again there, since the window may be
  // destroyed between posting and running.
  window_backend->post([slot, event, payload] {
    if (slot->destroyed.load()) return;
    if (auto delivered = slot->native->deliver_event(event, payload); !delivered)
      log::debug(kTarget, "Event {} not delivered to {}: {}", event, slot->label, delivered.error());
  });
}

void AppCore::emit_page_event(const std::string& event, std::shared_ptr<const nlohmann::json> payload,
                              const std::shared_ptr<WindowSlot>& slot) {
  std::vector<std::shared_ptr<WindowSlot>> targets;
  // With a target window, native listeners are not called. Without one, they run synchronously
  // before any page is reached.
  if (slot) {
    targets.push_back(slot);
  } else {
    std::vector<std::shared_ptr<std::function<void(const nlohmann::json&)>>> matching;
    {
      std::scoped_lock lock(listeners_mutex);
      for (const auto& [id, l] : listeners)
        if (l.event == event) matching.push_back(l.handler);
    }
    for (const auto& h : matching) (*h)(*payload);
    // windows_mutex is held only to the end of this branch.
    std::scoped_lock lock(windows_mutex);
    for (const auto& [label, target] : windows) targets.push_back(target);
  }
  if (!loop_running()) return;
  for (auto& target : targets) {
    // Each posted task copies the shared pointer, not the payload.
    window_backend->post([target, event, payload] {
      if (target->destroyed.load()) return;
      if (auto delivered = target->native->deliver_page_event(event, payload); !delivered)
        log::debug(kTarget, "Event {} not delivered to {}: {}", event, target->label, delivered.error());
    });
  }
}

}  // namespace shell::detail
