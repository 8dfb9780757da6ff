#pragma once
// Starting a new process of the program (restart). Behind an interface so
// tests can observe a restart without starting anything.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct LaunchCommand {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the process detached; does not wait for it.
  virtual Status launch(const LaunchCommand& command) = 0;
};

std::shared_ptr<ProcessLauncher> make_system_process_launcher();

// The executable and arguments of this process (/proc/self).
Result<LaunchCommand> current_process_command();

}  // namespace shell
