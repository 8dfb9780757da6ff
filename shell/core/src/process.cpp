/*
 * Rebuilds and relaunches this program on POSIX systems. current_process_command pairs the
 * executable path with the arguments read from /proc/self/cmdline. SystemLauncher starts such a
 * command with posix_spawn in a new session, passing on the current environment.
 */
#include "shell/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "shell/paths.hpp"
#include "shell/read_file.hpp"

extern char** environ;

namespace shell {

namespace {
class SystemLauncher final : public ProcessLauncher {
 public:
  Status launch(const LaunchCommand& command) override {
    std::vector<std::string> argv_text;
    argv_text.push_back(command.executable.string());
    argv_text.insert(argv_text.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    // argv points into argv_text's strings, so argv_text must outlive the spawn call; the list
    // ends with the null pointer the spawned program expects.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Own session: the new instance must not die with this one's terminal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so rc itself goes to
    // strerror.
    const int rc = posix_spawn(&pid, argv_text.front().c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(fmt::format("Failed to start {}: {}", argv_text.front(), std::strerror(rc)));
    return {};
  }
};
}  // namespace

std::shared_ptr<ProcessLauncher> make_system_process_launcher() { return std::make_shared<SystemLauncher>(); }

Result<LaunchCommand> current_process_command() {
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  auto read = read_file_bytes("/proc/self/cmdline");
  if (!read) return fail("Failed to read the command line of this process");
  const std::string& raw = *read;
  LaunchCommand command{*exe, {}};
  std::size_t start = 0;
  bool first = true;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    std::string arg = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The first field is argv[0], dropped because the executable comes from current_executable.
    // Example: "app\0--minimized\0" gives arguments ["--minimized"]; the trailing NUL ends the
    // loop without adding an empty argument.
    if (!first) command.arguments.push_back(std::move(arg));
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return command;
}

}  // namespace shell
