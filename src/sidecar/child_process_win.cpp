// Windows form of the shared child: the process handle keeps the process
// object (and so its id) alive until the last holder lets go; exit codes
// are the process's own. An end is taken from any of three signs: the
// handle signalled, an exit code set, or the process gone for a while from
// the job it was started in and from the system's list of processes. Under
// Wine the handle of a child that ends right after answering is sometimes
// never signalled, and the job's own list can go stale: once a server of
// the job has ended, a later one that runs may be missing from it.
#include "sidecar/child_process.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>

#include <algorithm>

#include "shell/wide_text.hpp"

namespace kelnir::sidecar {

namespace {
// The exit code a kill leaves, as TerminateProcess sets it.
constexpr UINT KILLED_EXIT_CODE = 1;
// How often a wait looks at the other signs of an end.
constexpr std::chrono::milliseconds WAIT_SLICE{50};
// How long a process gone from the job may still show as running.
constexpr std::chrono::milliseconds JOB_END_GRACE{2000};

// Whether the system's list of processes holds `pid`; true when the list
// cannot be had, so that only a sure absence counts.
bool system_lists_process(DWORD pid) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool listed = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !listed; more = Process32NextW(snapshot, &entry))
    listed = entry.th32ProcessID == pid;
  CloseHandle(snapshot);
  return listed;
}
}  // namespace

std::string exit_status_text(ExitStatus status) { return fmt::format("ExitStatus(ExitStatus({}))", status.code); }

shell::Result<std::shared_ptr<ChildProcess>> ChildProcess::adopt(pid_t pid) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return shell::fail(shell::last_windows_error_text());
  return adopt_handle(pid, process);
}

std::shared_ptr<ChildProcess> ChildProcess::adopt_handle(pid_t pid, void* process, bool in_job) {
  std::shared_ptr<ChildProcess> child(new ChildProcess(pid, process));
  child->in_job_ = in_job;
  return child;
}

ChildProcess::~ChildProcess() { CloseHandle(tracker_); }

shell::Result<std::optional<ExitStatus>> ChildProcess::reap_if_ended_locked() {
  if (status_) return status_;
  const DWORD waited = WaitForSingleObject(tracker_, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) return shell::fail(shell::last_windows_error_text());
  DWORD code = STILL_ACTIVE;
  if (!GetExitCodeProcess(tracker_, &code)) return shell::fail(shell::last_windows_error_text());
  if (waited == WAIT_OBJECT_0 || code != STILL_ACTIVE) {
    status_ = ExitStatus{code};
    return status_;
  }
  // Under Wine a process leaves the job's list a moment before its exit
  // code is set and its handle signalled, and a running one can be missing
  // from a stale list; only a process gone from both lists, and still
  // without an end on its handle JOB_END_GRACE later, is taken as ended (or
  // a process that ended with the code STILL_ACTIVE itself).
  const auto pid = static_cast<DWORD>(pid_);
  if (in_job_ && runs_in_program_job(pid_) == std::optional<bool>(false) && !system_lists_process(pid)) {
    const auto now = std::chrono::steady_clock::now();
    if (!left_job_at_) left_job_at_ = now;
    if (now - *left_job_at_ >= JOB_END_GRACE) {
      status_ = ExitStatus{code};
      return status_;
    }
  } else {
    left_job_at_.reset();
  }
  return std::optional<ExitStatus>{};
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

shell::Result<std::optional<ExitStatus>> ChildProcess::wait(std::chrono::milliseconds deadline) {
  // Any number of threads may wait on the handle; the status is read under
  // the mutex, once. The wait comes back in slices to look at the signs the
  // handle may miss.
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      auto reaped = reap_if_ended_locked();
      if (!reaped || *reaped) return reaped;
    }
    // Rounded up: a wait the system ends a little early is taken up again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::optional<ExitStatus>{};
    const auto slice = std::min(left, WAIT_SLICE);
    if (WaitForSingleObject(tracker_, static_cast<DWORD>(slice.count())) == WAIT_FAILED)
      return shell::fail(shell::last_windows_error_text());
  }
}

std::expected<SharedChild, StartError> start_shared_child(const ProcessSpec& spec) {
  auto started = start_process_keeping_handle(spec);
  if (!started) return std::unexpected(StartError{StartError::Step::start, started.error()});
  return ChildProcess::adopt_handle(started->pid, started->handle, true);
}

}  // namespace kelnir::sidecar
