#include "sidecar/child_process.hpp"
#include "sidecar/os_util.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "shell/posix_spawn.hpp"

extern char** environ;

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
  return ExitStatus{128u + static_cast<std::uint32_t>(info.si_status)};
}

int redirect(posix_spawn_file_actions_t* actions, int source_fd, int target_fd) {
  if (source_fd < 0) return posix_spawn_file_actions_addopen(actions, target_fd, "/dev/null", O_WRONLY, 0);
  return posix_spawn_file_actions_adddup2(actions, source_fd, target_fd);
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

}  // namespace

std::string exit_status_text(ExitStatus status) {
  return fmt::format("ExitStatus(ExitStatus({}))", status.code);
}

shell::Result<std::shared_ptr<ChildProcess>> ChildProcess::adopt(pid_t pid) {
  int fd = open_pidfd(pid);
  if (fd < 0) return shell::fail(os_error_text(errno));
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, fd));
}

ChildProcess::~ChildProcess() { ::close(pidfd_); }

shell::Result<std::optional<ExitStatus>> ChildProcess::reap_if_ended_locked() {
  if (status_) return status_;
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0) {
    return shell::fail(os_error_text(errno));
  }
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
  if (send_signal(pidfd_, SIGKILL) != 0) {
    // ESRCH: it ended on its own and waits to be reaped; that is a kill too.
    if (errno == ESRCH) return {};
    return shell::fail(os_error_text(errno));
  }
  return {};
}

shell::Result<ExitStatus> ChildProcess::wait() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto reaped = reap_if_ended_locked();
      if (!reaped) return shell::fail(reaped.error());
      if (*reaped) return **reaped;
    }
    // The pidfd turns readable when the process ends; the reaping itself
    // happens under the mutex above, so two waiters never both reap.
    pollfd pfd{pidfd_, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return shell::fail(os_error_text(errno));
  }
}

shell::Result<pid_t> start_process(const ProcessSpec& spec) {
  shell::SpawnFileActions actions;
  if (!actions.ok()) return shell::fail(os_error_text(ENOMEM));
  if (int err = redirect(actions.get(), spec.stdout_fd, STDOUT_FILENO); err != 0) return shell::fail(os_error_text(err));
  if (int err = redirect(actions.get(), spec.stderr_fd, STDERR_FILENO); err != 0) return shell::fail(os_error_text(err));
  // Descriptors the program opened without close-on-exec (sockets of the
  // window system, the single-instance listener) stay out of the server.
  if (int err = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); err != 0)
    return shell::fail(os_error_text(err));
  if (spec.working_dir) {
    if (int err = posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str()); err != 0)
      return shell::fail(os_error_text(err));
  }

  std::vector<std::string> argv_texts{spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = shell::null_terminated_pointers(argv_texts);
  auto env_texts = child_environment(spec.env);
  auto envp = shell::null_terminated_pointers(env_texts);

  pid_t pid = 0;
  // posix_spawnp searches PATH only for names without a slash, like execvp.
  int err = posix_spawnp(&pid, spec.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (err != 0) return shell::fail(os_error_text(err));
  return pid;
}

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
