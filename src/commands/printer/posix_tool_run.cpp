#ifndef _WIN32
#include "commands/printer/posix_tool_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <utility>

#include "commands/printer/os_error.hpp"
#include "shell/posix_spawn.hpp"
#include "shell/unique_fd.hpp"

extern char** environ;

namespace kelnir::commands::printer {
namespace {

using Clock = std::chrono::steady_clock;

// The process groups of the tools running now. A group leaves the set before
// its leader is reaped, so a group id here never names a recycled process.
struct RunningTools {
  std::mutex mutex;
  std::set<pid_t> groups;
  bool ending = false;
};

RunningTools& running_tools() {
  static RunningTools tools;
  return tools;
}

void forget_group(pid_t group) {
  auto& tools = running_tools();
  std::scoped_lock lock(tools.mutex);
  tools.groups.erase(group);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

struct Pipe {
  shell::UniqueFd read_end;
  shell::UniqueFd write_end;
};

shell::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return shell::fail(os_error_text(errno));
  return Pipe{shell::UniqueFd(fds[0]), shell::UniqueFd(fds[1])};
}

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& override_entry : overrides)
      replaced = replaced || variable_name(override_entry) == variable_name(text);
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

// Reads both pipes to their end, whichever the tool fills first, so neither
// can block it. Answers the errno of a failed read, ETIMEDOUT when the pipes
// were still open at `deadline`, or 0.
int drain(shell::UniqueFd& out, shell::UniqueFd& err, std::string& out_text, std::string& err_text,
          Clock::time_point deadline) {
  std::array<char, 16384> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> watched{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), milliseconds_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) {
      if (Clock::now() >= deadline) return ETIMEDOUT;
      continue;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      shell::UniqueFd& source = i == 0 ? out : err;
      std::string& target = i == 0 ? out_text : err_text;
      const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got > 0) {
        target.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        source.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

}  // namespace

shell::Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment_overrides, Clock::time_point deadline) {
  auto out = make_pipe();
  if (!out) return shell::fail(out.error());
  auto err = make_pipe();
  if (!err) return shell::fail(err.error());

  shell::SpawnFileActions actions;
  if (!actions.ok()) return shell::fail(os_error_text(ENOMEM));
  for (int result : {posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                     posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO),
                     posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO),
                     posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)}) {
    if (result != 0) return shell::fail(os_error_text(result));
  }

  // A group of its own, so ending the tool ends what it started too (a
  // script's children would otherwise keep the pipes open).
  shell::SpawnAttributes attributes;
  if (!attributes.ok()) return shell::fail(os_error_text(ENOMEM));
  if (int result = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP); result != 0)
    return shell::fail(os_error_text(result));
  if (int result = posix_spawnattr_setpgroup(attributes.get(), 0); result != 0)
    return shell::fail(os_error_text(result));

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  auto argv = shell::null_terminated_pointers(argv_texts);
  auto env_texts = child_environment(environment_overrides);
  auto envp = shell::null_terminated_pointers(env_texts);

  pid_t pid = 0;
  {
    // Registered under the lock it was started under: end_running_tools()
    // either sees it or has already stopped new starts.
    auto& tools = running_tools();
    std::scoped_lock lock(tools.mutex);
    if (tools.ending) return shell::fail("the program is ending");
    if (int result = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
        result != 0) {
      if (result == ENOENT) return shell::fail("program not found");
      return shell::fail(os_error_text(result));
    }
    tools.groups.insert(pid);
  }
  out->write_end.reset();
  err->write_end.reset();

  ToolRun run;
  int read_error = drain(out->read_end, err->read_end, run.standard_output, run.error_output, deadline);
  if (read_error == ETIMEDOUT) {
    ::kill(-pid, SIGKILL);
    run.timed_out = true;
    read_error = 0;
  }
  // Closing the pipes first means a tool still writing ends instead of
  // keeping the wait below from returning.
  out->read_end.reset();
  err->read_end.reset();

  forget_group(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return shell::fail(os_error_text(errno));
  }
  if (read_error != 0) return shell::fail(os_error_text(read_error));
  run.exited_normally = WIFEXITED(status);
  run.exit_code = run.exited_normally ? WEXITSTATUS(status) : -1;
  // Ended from outside while the program stops: its answer is no answer.
  if (!run.exited_normally && WTERMSIG(status) == SIGKILL) {
    auto& tools = running_tools();
    std::scoped_lock lock(tools.mutex);
    run.timed_out = run.timed_out || tools.ending;
  }
  return run;
}

void end_running_tools() {
  auto& tools = running_tools();
  std::scoped_lock lock(tools.mutex);
  tools.ending = true;
  for (pid_t group : tools.groups) ::kill(-group, SIGKILL);
}

}  // namespace kelnir::commands::printer
#endif
