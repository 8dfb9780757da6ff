#pragma once
// A thread of its own, for work that cannot take a thread of an
// application's runtime: it runs before any runtime exists (the application
// definition, on a large stack), it must outlive every runtime (the one
// thread that forks children), or it belongs to an object with an end of its
// own (the single-instance listener, a pipe reader). Every such thread has a
// name, an optional stack size, a start that fails as a value, a body that no
// exception leaves, and an owner that joins it. It is never detached right
// after its start: under Wine, MinGW's thread library now and then loses a
// thread detached that early, before it ran its body.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace shell {

class DedicatedThread {
 public:
  struct Options {
    std::string name;             // in the log, and in the system's list where it fits
    std::size_t stack_bytes = 0;  // 0: the system's default
  };

  // Runs `body` on a new thread. Fails, with `body` unrun, when the system
  // refuses a thread. An exception from `body` ends it with a log line.
  static Result<DedicatedThread> start(Options options, std::move_only_function<void()> body);

  DedicatedThread() = default;
  DedicatedThread(DedicatedThread&& other) noexcept;
  DedicatedThread& operator=(DedicatedThread&& other) noexcept;  // joins the thread held before
  DedicatedThread(const DedicatedThread&) = delete;
  DedicatedThread& operator=(const DedicatedThread&) = delete;
  ~DedicatedThread();  // join()

  // Waits for the body to end. Called on the thread itself, it lets the
  // thread end on its own after the body instead. Idempotent.
  void join() noexcept;
  // Lets the thread end on its own, for an owner that must go while the
  // body still runs on a thread the owner cannot wait for.
  void detach() noexcept;
  bool joinable() const { return handle_.has_value(); }

 private:
  explicit DedicatedThread(pthread_t handle) : handle_(handle) {}
  std::optional<pthread_t> handle_;
};

// Runs `body` on a dedicated thread and waits for it to end.
Status run_on_dedicated_thread(DedicatedThread::Options options, std::move_only_function<void()> body);

}  // namespace shell
