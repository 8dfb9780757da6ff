#pragma once
// The last step of an update: hand the verified package to its installer.
// Runs only after the package's signature has verified.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::updater {

struct InstallRequest {
  std::string product_name;            // "Kelnir Ostrel": begins the temporary names
  std::string version;                 // the offered version
  std::vector<std::string> arguments;  // the program's own, without its path
};

class InstallStep {
 public:
  virtual ~InstallStep() = default;
  // Launches the installer. Returns only when the process goes on (an error,
  // or an installer that leaves the restart to the program).
  // `package`: the verified package's file, which stays the caller's.
  virtual shell::Status install(const std::filesystem::path& package, const InstallRequest& request) = 0;
};

// Linux: the package is a self-contained installer executable. It is written
// to a new folder "<product>-<version>-updater-XXXXXX" in the temporary
// folder as "<product>-<version>-installer" and started without a shell
// with "--update" and "--args" followed by the program's arguments. Once it
// has started, `after_launch` runs (the program stops its local server
// there) and `end_process(0)` ends the program, as the Windows installers
// do. A failed start leaves the program, and its local server, running.
std::shared_ptr<InstallStep> make_executable_install_step(std::function<void()> after_launch,
                                                          std::function<void(int)> end_process);

}  // namespace kelnir::updater
