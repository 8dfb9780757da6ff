#pragma once
// A child process that several threads can share: any holder may poll it for
// exit, kill it or wait for it. The process is tracked through a Linux pidfd
// (Windows: its process handle), so a kill never hits a recycled pid, and it
// is reaped exactly once however many threads ask. Dropping the last holder
// closes the pidfd but never stops the process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::sidecar {

// How a process ended. A process killed by a signal reports 128 + the signal
// number, the way shells report it, since Linux has no exit code for it
// (Windows: the exit code; a kill ends the process with 1).
struct ExitStatus {
  std::uint32_t code = 0;
  bool operator==(const ExitStatus&) const = default;
};

// "ExitStatus(ExitStatus(N))" with N written as an unsigned 32-bit number.
std::string exit_status_text(ExitStatus status);

class ChildProcess {
 public:
  // Takes ownership of the already started process `pid`.
  static shell::Result<std::shared_ptr<ChildProcess>> adopt(pid_t pid);
#ifdef _WIN32
  // Takes ownership of `process`, a handle of the process `pid`; `in_job`
  // when the program started it into its job (see start_process_keeping_handle).
  static std::shared_ptr<ChildProcess> adopt_handle(pid_t pid, void* process, bool in_job = false);
#endif

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t id() const { return pid_; }

  // Never blocks: the exit status once the process has ended, nullopt while
  // it runs, or the system's error text when the query itself fails.
  shell::Result<std::optional<ExitStatus>> try_wait();
  // Sends SIGKILL; a process that has already ended counts as killed.
  shell::Status kill();
  // Blocks until the process has ended or `deadline` has passed (nullopt).
  // There is no wait without one: an end the system never signals must not
  // hang the caller.
  shell::Result<std::optional<ExitStatus>> wait(std::chrono::milliseconds deadline);

 private:
#ifdef _WIN32
  using Tracker = void*;  // the process handle
#else
  using Tracker = int;  // the pidfd
#endif
  ChildProcess(pid_t pid, Tracker tracker) : pid_(pid), tracker_(tracker) {}
  // Caller holds mutex_.
  shell::Result<std::optional<ExitStatus>> reap_if_ended_locked();

  pid_t pid_;
  Tracker tracker_;
#ifdef _WIN32
  bool in_job_ = false;
  // When the process was first seen gone from the job while its handle and
  // exit code still said it ran.
  std::optional<std::chrono::steady_clock::time_point> left_job_at_;
#endif
  std::mutex mutex_;  // guards the reaping and `status_`
  std::optional<ExitStatus> status_;
};

using SharedChild = std::shared_ptr<ChildProcess>;

// What to start. The program is searched on PATH when it holds no slash.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  // Set (added or replaced) on top of the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  // Descriptors for standard output and error; -1 means the null device.
  // Standard input is inherited (Windows: C runtime descriptors; standard
  // input is the null device). The caller keeps ownership.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the process without a shell. Errors carry the system's message.
shell::Result<pid_t> start_process(const ProcessSpec& spec);
#ifdef _WIN32
// The same, keeping the process handle (the caller owns it). The process
// runs without a console window (CREATE_NO_WINDOW) in the job that ends every
// server when this program ends.
struct StartedProcess {
  pid_t pid = 0;
  void* handle = nullptr;
};
shell::Result<StartedProcess> start_process_keeping_handle(const ProcessSpec& spec);
// Whether the process `pid` is still among the running processes of that
// job; nullopt when the job cannot be asked. Under Wine the handle of a
// process that has left the job is not always signalled.
std::optional<bool> runs_in_program_job(pid_t pid);
#endif

// The last resort of a stop: ends every process the program has started
// (Windows: the whole job); does nothing where each server is ended on its
// own (POSIX, where a kill cannot be refused).
void end_every_started_process();

// start_process followed by adopt. When adopting fails the fresh process is
// killed and reaped, so nothing is left running that nobody holds.
struct StartError {
  enum class Step { start, adopt } step;
  std::string message;
};
std::expected<SharedChild, StartError> start_shared_child(const ProcessSpec& spec);

}  // namespace kelnir::sidecar
