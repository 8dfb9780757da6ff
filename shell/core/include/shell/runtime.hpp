#pragma once
// The asynchronous runtime shared by the shell and the program: a pool of
// worker threads for short tasks and timers, and a separate, growing pool for
// work that blocks (network waits, message boxes, child processes), so that
// blocking work never starves the tasks.
#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace shell {

class AsyncRuntime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one per processor, at least 2
    std::size_t max_blocking_threads = 64;
  };

  AsyncRuntime();
  explicit AsyncRuntime(Options options);
  ~AsyncRuntime();  // shutdown() with a short grace period
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(std::function<void()> task);           // async task on a worker
  void spawn_blocking(std::function<void()> task);  // long blocking work

  // Long blocking work of one kind (hub discovery, printing, updates): at
  // most `running` tasks of the lane hold pool threads at once, the next
  // wait in line without one, so a page that starts hundreds of them leaves
  // the pool to everyone else. False, and the task dropped unrun, when
  // `waiting` tasks of the lane wait already (or the runtime has stopped).
  struct LaneLimits {
    std::size_t running;
    std::size_t waiting;
  };
  bool spawn_blocking_in_lane(std::string_view lane, LaneLimits limits, std::function<void()> task);
  void after(std::chrono::milliseconds delay, std::function<void()> task);  // task on a worker after delay
  asio::io_context& io();                                                   // for sockets/timers

  // True on a thread of this runtime's blocking pool. Work running there
  // must not queue more blocking work and wait for it: once every pool
  // thread waits like that, nothing is left to run what they wait for. It
  // does that work itself instead.
  bool on_blocking_thread() const;

  // Stops taking work, drops what has not started and joins the threads.
  // Threads still busy after `grace` are left to finish on their own; they
  // keep the runtime's internals alive. Called from a pool thread it never
  // joins that thread. Idempotent.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));
  bool is_shut_down() const;
  // Waits until shutdown() has begun: for pool work that has asked the
  // program to end and must go no further, so the end does not wait for it.
  void wait_until_shut_down() const;
  // A back-off of pool work between two tries: waits `longest` or until
  // shutdown() begins, whichever comes first, so the runtime's end never
  // waits out a pause. True when the runtime is shutting down.
  bool wait_for_shut_down(std::chrono::milliseconds longest) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace shell
