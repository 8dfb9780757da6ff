/*
 * Implements the Linux side of ChildProcess, in which each adopted pid gets a pidfd through which
 * it is polled, signalled and reaped, so a recycled pid is never touched. try_wait, kill and wait
 * take the mutex before reading status_, and only reap_if_ended_locked calls waitid, caching the
 * result. start_shared_child chains start_process and adopt.
 */
#include "sidecar/child_process.hpp"
#include "sidecar/os_util.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

namespace kelnir::sidecar {

namespace {

// Through syscall(): the C library's own declarations of these two are not
// usable from C++ in every version.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{static_cast<std::uint32_t>(info.si_status)};
  // Any end but a normal exit is a signal; SIGKILL (9) gives 137.
  return ExitStatus{128u + static_cast<std::uint32_t>(info.si_status)};
}

}  // namespace

std::string exit_status_text(ExitStatus status) { return fmt::format("ExitStatus(ExitStatus({}))", status.code); }

shell::Result<std::shared_ptr<ChildProcess>> ChildProcess::adopt(pid_t pid) {
  int fd = open_pidfd(pid);
  if (fd < 0) return shell::fail(os_error_text(errno));
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, fd));
}

ChildProcess::~ChildProcess() { ::close(tracker_); }

shell::Result<std::optional<ExitStatus>> ChildProcess::reap_if_ended_locked() {
  // The cached status answers every later call, since waitid on an already reaped child would
  // fail.
  if (status_) return status_;
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(tracker_), &info, WEXITED | WNOHANG) != 0) {
    return shell::fail(os_error_text(errno));
  }
  // info was zeroed, so with WNOHANG a si_pid of 0 means the process still runs.
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = status_from(info);
  return status_;
}

shell::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_if_ended_locked();
}

shell::Status ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return {};
  if (send_signal(tracker_, SIGKILL) != 0) {
    // ESRCH: it ended on its own and waits to be reaped; that is a kill too.
    if (errno == ESRCH) return {};
    return shell::fail(os_error_text(errno));
  }
  return {};
}

shell::Result<std::optional<ExitStatus>> ChildProcess::wait(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto reaped = reap_if_ended_locked();
      // Returns on an error or a status; only "still running" goes on to poll.
      if (!reaped || *reaped) return reaped;
    }
    // Rounding up keeps 0.4 ms left from becoming 0 and ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::optional<ExitStatus>{};
    // The pidfd turns readable when the process ends; the reaping itself
    // happens under the mutex above, so two waiters never both reap.
    pollfd pfd{tracker_, POLLIN, 0};
    // The cap keeps the count within poll's int; EINTR or a lapsed poll just loops back to
    // recheck.
    if (poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 && errno != EINTR)
      return shell::fail(os_error_text(errno));
  }
}

void end_every_started_process() {}

std::expected<SharedChild, StartError> start_shared_child(const ProcessSpec& spec) {
  auto pid = start_process(spec);
  if (!pid) return std::unexpected(StartError{StartError::Step::start, pid.error()});
  auto child = ChildProcess::adopt(*pid);
  if (!child) {
    ::kill(*pid, SIGKILL);
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(StartError{StartError::Step::adopt, child.error()});
  }
  return *child;
}

}  // namespace kelnir::sidecar
