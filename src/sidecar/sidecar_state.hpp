#pragma once
// The one piece of shared knowledge about the local server: which process
// runs (`child`) and on which loopback port it listens (`port`). Each field
// has its own mutex and no code ever holds both.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "shell/result.hpp"
#include "sidecar/child_process.hpp"

namespace kelnir::sidecar {

class SidecarState {
 public:
  SidecarState() = default;
  // Stops a server that is still held.
  ~SidecarState();
  SidecarState(const SidecarState&) = delete;
  SidecarState& operator=(const SidecarState&) = delete;

  // Runs `start` under the `child` mutex and stores the child it yields,
  // replacing (without stopping) any child held before. Once a stop has
  // begun, `start` is not run and the call fails: the program is on its way
  // out and a server started now would outlive it.
  shell::Result<SharedChild> start_and_store_child(const std::function<shell::Result<SharedChild>()>& start);
  // Runs `check` under the `child` mutex with a share of the held child, or
  // with nullptr when none is held.
  template <class F>
  decltype(auto) with_child(F&& check) {
    std::lock_guard lock(child_mutex_);
    return std::forward<F>(check)(child_);
  }

  std::uint16_t port() const;
  void set_port(std::uint16_t port);

 private:
  friend void stop_sidecar(SidecarState& state);

  mutable std::mutex child_mutex_;
  SharedChild child_;
  bool stopped_ = false;  // set by stop_sidecar; refuses later starts

  mutable std::mutex port_mutex_;
  std::uint16_t port_ = 0;
};

// How long a stop waits for the killed server to be seen to end, and again
// after it has ended every server the program started.
inline constexpr std::chrono::milliseconds STOP_WAIT{5000};

// Empties `child`, kills that server and waits until it has ended, at most
// twice STOP_WAIT (after the first, every server the program started is
// ended outright); ignores every failure. Safe to call from any thread, any
// number of times. After it, no further server can be stored.
void stop_sidecar(SidecarState& state);

// Without blocking: nullopt while no server is held or it still runs;
// otherwise its exit status text, or "try_wait failed: {}".
std::optional<std::string> sidecar_exit_status(SidecarState& state);

// The port of the last started server, 0 before any start.
std::uint16_t get_sidecar_port(const SidecarState& state);

}  // namespace kelnir::sidecar

namespace kelnir {
using sidecar::get_sidecar_port;
using sidecar::sidecar_exit_status;
using sidecar::SidecarState;
using sidecar::stop_sidecar;
}  // namespace kelnir
