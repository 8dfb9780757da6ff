#pragma once
// Private state of a running application, shared by every AppHandle and
// Window handle.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "facilities/menu_model.hpp"
#include "facilities/page_listeners.hpp"
#include "facilities/page_resources.hpp"
#include "shell/app.hpp"

namespace shell::detail {

struct WindowSlot {
  std::string label;
  std::shared_ptr<NativeWindow> native;
  std::weak_ptr<AppCore> app;
  std::atomic<bool> destroyed{false};
};

enum class LoopState { before, running, ended };

struct AppCore final : BackendHost, std::enable_shared_from_this<AppCore> {
  AppContext app_context;
  PathResolver paths;
  std::unique_ptr<AsyncRuntime> runtime;
  std::unique_ptr<Backend> window_backend;
  std::vector<std::shared_ptr<Plugin>> plugins;
  FacilityTables facilities;     // the core facilities' and the plugins' operations
  PageResources resources;       // native objects the pages hold by id
  PageListeners page_listeners;  // events the pages listen to
  MenuBars menu_bars;            // main thread only
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler handler;
  std::function<Status(AppHandle&)> setup;
  std::vector<std::function<void(const Window&, WindowEvent&)>> window_handlers;
  std::shared_ptr<ProcessLauncher> launcher;
  AccessCheck access;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowSlot>, std::less<>> windows;

  struct Listener {
    std::string event;
    std::shared_ptr<std::function<void(const nlohmann::json&)>> handler;
  };
  mutable std::mutex listeners_mutex;
  std::map<std::uint64_t, Listener> listeners;
  std::uint64_t next_listener = 1;

  mutable std::mutex loop_mutex;
  LoopState loop_state = LoopState::before;
  std::optional<int> exit_before_loop;
  std::optional<LaunchCommand> relaunch;  // restart(): started once the loop is over

  // BackendHost
  void page_request(PageRequest request) override;
  void close_requested(const std::string& label) override;
  void window_destroyed(const std::string& label) override;
  void window_event(const std::string& label, WindowEvent::Kind kind) override;
  Result<std::optional<ServedAsset>> serve_asset(std::string_view path) const override;
  const AppContext& context() const override { return app_context; }
  std::vector<std::string> admitted_origins() const override;
  void run_blocking(std::function<void()> task) override;

  mutable std::mutex origins_mutex;
  std::vector<std::string> remote_origins;  // admitted by the program

  std::shared_ptr<WindowSlot> find_window(std::string_view label) const;
  Result<Window> create_window(const WindowDefinition& definition);
  void dispatch_window_event(const Window& window, WindowEvent& event);
  void remove_window(const std::shared_ptr<WindowSlot>& slot);  // delivers `destroyed`
  void run_close_path(const std::string& label);
  void dispatch(PageRequest request);

  bool loop_running() const;
  void request_exit(int code);
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
  // To the page of one window only (no native listeners).
  void emit_to(const std::shared_ptr<WindowSlot>& slot, const std::string& event,
               const nlohmann::ordered_json& payload);
  // An event a page emitted: its payload is shared, never copied, on its way
  // to native listeners and windows (it may be tens of megabytes, and this
  // runs on the main thread). `slot`: to that window's page only.
  void emit_page_event(const std::string& event, std::shared_ptr<const nlohmann::json> payload,
                       const std::shared_ptr<WindowSlot>& slot = nullptr);
};

}  // namespace shell::detail
