// Windows form of the shared child: the process handle keeps the process
// object (and so its id) alive until the last holder lets go; exit codes
// are the process's own.
#include "sidecar/child_process.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "shell/wide_text.hpp"

namespace kelnir::sidecar {

namespace {
// The exit code a kill leaves, as TerminateProcess sets it.
constexpr UINT KILLED_EXIT_CODE = 1;
}  // namespace

std::string exit_status_text(ExitStatus status) {
  return fmt::format("ExitStatus(ExitStatus({}))", status.code);
}

shell::Result<std::shared_ptr<ChildProcess>> ChildProcess::adopt(pid_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  if (process == nullptr) return shell::fail(shell::last_windows_error_text());
  return adopt_handle(pid, process);
}

std::shared_ptr<ChildProcess> ChildProcess::adopt_handle(pid_t pid, void* process) {
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, process));
}

ChildProcess::~ChildProcess() { CloseHandle(tracker_); }

shell::Result<std::optional<ExitStatus>> ChildProcess::reap_if_ended_locked() {
  if (status_) return status_;
  const DWORD waited = WaitForSingleObject(tracker_, 0);
  if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (waited != WAIT_OBJECT_0) return shell::fail(shell::last_windows_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(tracker_, &code)) return shell::fail(shell::last_windows_error_text());
  status_ = ExitStatus{code};
  return status_;
}

shell::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_if_ended_locked();
}

shell::Status ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return {};
  if (!TerminateProcess(tracker_, KILLED_EXIT_CODE)) {
    const DWORD error = GetLastError();
    // A process that has already ended refuses the call: that is a kill too.
    if (WaitForSingleObject(tracker_, 0) == WAIT_OBJECT_0) return {};
    return shell::fail(shell::windows_error_text(error));
  }
  return {};
}

shell::Result<ExitStatus> ChildProcess::wait() {
  // Any number of threads may wait on the handle; the exit code is read
  // under the mutex, once.
  if (WaitForSingleObject(tracker_, INFINITE) != WAIT_OBJECT_0) return shell::fail(shell::last_windows_error_text());
  std::lock_guard lock(mutex_);
  auto reaped = reap_if_ended_locked();
  if (!reaped) return shell::fail(reaped.error());
  return **reaped;
}

std::expected<SharedChild, StartError> start_shared_child(const ProcessSpec& spec) {
  auto started = start_process_keeping_handle(spec);
  if (!started) return std::unexpected(StartError{StartError::Step::start, started.error()});
  return ChildProcess::adopt_handle(started->pid, started->handle);
}

}  // namespace kelnir::sidecar
