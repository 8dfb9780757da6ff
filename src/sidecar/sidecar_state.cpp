#include "sidecar/sidecar_state.hpp"

#include "shell/log.hpp"

namespace kelnir::sidecar {

SidecarState::~SidecarState() { stop_sidecar(*this); }

shell::Result<SharedChild> SidecarState::start_and_store_child(
    const std::function<shell::Result<SharedChild>()>& start) {
  std::lock_guard lock(child_mutex_);
  if (stopped_) return shell::fail("Sidecar start cancelled: the application is shutting down");
  auto child = start();
  if (!child) return child;
  child_ = *child;
  return child;
}

std::uint16_t SidecarState::port() const {
  std::lock_guard lock(port_mutex_);
  return port_;
}

void SidecarState::set_port(std::uint16_t port) {
  std::lock_guard lock(port_mutex_);
  port_ = port;
}

void stop_sidecar(SidecarState& state) {
  SharedChild child;
  {
    // The child is taken out under the lock, so exit checks find no server
    // from here on; the wait happens outside it, so none of them waits on a
    // child that may never be seen to end.
    std::lock_guard lock(state.child_mutex_);
    state.stopped_ = true;
    child = std::move(state.child_);
    state.child_ = nullptr;
  }
  if (!child) return;
  (void)child->kill();
  if (auto ended = child->wait(STOP_WAIT); ended && *ended) return;
  shell::log::error("kelnir_ostrel_lib", "Sidecar {} did not end within {} ms of its kill; ending every server",
                    child->id(), STOP_WAIT.count());
  end_every_started_process();
  if (auto ended = child->wait(STOP_WAIT); !ended || !*ended)
    shell::log::error("kelnir_ostrel_lib", "Sidecar {} still not seen to end; leaving it", child->id());
}

std::optional<std::string> sidecar_exit_status(SidecarState& state) {
  SharedChild child = state.with_child([](const SharedChild& held) { return held; });
  if (!child) return std::nullopt;
  auto status = child->try_wait();
  if (!status) return "try_wait failed: " + status.error();
  if (!*status) return std::nullopt;
  return exit_status_text(**status);
}

std::uint16_t get_sidecar_port(const SidecarState& state) { return state.port(); }

}  // namespace kelnir::sidecar
