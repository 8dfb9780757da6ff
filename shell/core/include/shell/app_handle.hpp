#pragma once
// The cloneable, thread-safe handle of the running application. Everything
// a command, a plugin or a background thread needs of the shell goes
// through it. (Included by shell/app.hpp; include that one.)
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"

namespace shell {

class Backend;
class Plugin;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  std::optional<Window> get_window(std::string_view label) const;
  template <class T>
  std::shared_ptr<T> state() const {  // managed state by type (nullptr if none)
    return std::static_pointer_cast<T>(state_by_type(std::type_index(typeid(T))));
  }
  const AppContext& context() const;
  const PathResolver& path() const;
  AsyncRuntime& runtime() const;

  // To native listeners (at once, on the calling thread) and to every page
  // the bridge admits; pages get the payload's members in their order.
  void emit(std::string event, nlohmann::ordered_json payload) const;
  std::uint64_t listen(std::string event, std::function<void(const nlohmann::json&)> handler) const;
  void unlisten(std::uint64_t id) const;

  // The remote origins ("http://127.0.0.1:50872") whose pages get the page
  // object, answers and events, besides the app's own pages; replaces the
  // origins given before. Until the first call no remote page gets them. The
  // grant table decides what an admitted page may call; this narrows the
  // pages it is asked for at all.
  void admit_page_origins(std::vector<std::string> origins) const;

  // Ends the event loop with `code`; run() returns it. Asked before the loop
  // (for example from a plugin's initialize) run() returns it at once.
  void exit(int code) const;
  // exit(0), and once the loop has ended and the plugins' on_exit ran, starts
  // the same executable with the same arguments. When the new process cannot
  // be started run() returns "Failed to restart: <cause>".
  void restart() const;

  // facility/plugin lookup by type, e.g. app.plugin<DialogPlugin>()
  template <class P>
  std::shared_ptr<P> plugin() const {
    for (const auto& p : plugins())
      if (auto found = std::dynamic_pointer_cast<P>(p)) return found;
    return nullptr;
  }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const;

  // The window back end, for its platform services (tray, dialogs,
  // notifications). Its window calls belong to the main thread.
  Backend& backend() const;

  bool valid() const { return core_ != nullptr; }
  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<void> state_by_type(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace shell
