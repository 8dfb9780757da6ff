#pragma once
// A handle to the running application that does not keep it alive. Handlers
// that the shell itself stores (tray, listeners, window events) hold the
// application this way, so no ownership cycle outlives the event loop.
#include <memory>
#include <optional>

#include "shell/app.hpp"

namespace kelnir {

class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const shell::AppHandle& app) : core_(app.core()) {}

  std::optional<shell::AppHandle> lock() const {
    if (auto core = core_.lock()) return shell::AppHandle(std::move(core));
    return std::nullopt;
  }

 private:
  std::weak_ptr<shell::detail::AppCore> core_;
};

}  // namespace kelnir
