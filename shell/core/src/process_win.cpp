// Windows form of the restart launcher: CreateProcessW with a command line
// quoted by the rules CommandLineToArgvW reads back, detached from this
// process's console; the current command line is read the same way.
#include "shell/process.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <memory>

#include "shell/paths.hpp"
#include "shell/wide_text.hpp"

namespace shell {

namespace {

class SystemLauncher final : public ProcessLauncher {
 public:
  Status launch(const LaunchCommand& command) override {
    const std::wstring program = command.executable.wstring();
    std::wstring line = quoted_windows_argument(program);
    for (const auto& argument : command.arguments) line += L" " + quoted_windows_argument(to_wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &process))
      return fail(fmt::format("Failed to start {}: {}", to_utf8(program), last_windows_error_text()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }
};

struct LocalFree_ {
  void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_system_process_launcher() { return std::make_shared<SystemLauncher>(); }

Result<LaunchCommand> current_process_command() {
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFree_> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return fail("Failed to read the command line of this process");
  LaunchCommand command{*exe, {}};
  for (int i = 1; i < count; ++i) command.arguments.push_back(to_utf8(argv.get()[i]));
  return command;
}

}  // namespace shell
