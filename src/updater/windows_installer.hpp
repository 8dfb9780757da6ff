#pragma once
// The Windows install step: tell the package's kind from its first bytes,
// put the installer into a temporary folder, build the NSIS or msiexec
// parameters and launch it, then, once it has started, end the program. The launch itself (the
// Windows shell's "open") sits behind `InstallerLauncher`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/install_step.hpp"

namespace kelnir::updater {

enum class PackageKind { zip, nsis, msi, invalid };
enum class WindowsInstallMode { passive, basic_ui, quiet };

PackageKind detect_package_kind(std::span<const std::uint8_t> bytes);

// One argument for the NSIS installer's command line.
std::string nsis_quote(std::string_view argument);
// One argument inside msiexec's LAUNCHAPPARGS="...".
std::string msi_escape(std::string_view argument);

struct InstallerLaunch {
  std::filesystem::path file;           // what is opened
  std::vector<std::string> parameters;  // joined by single spaces
};

// `systemroot`: the SYSTEMROOT variable (none: "msiexec.exe" alone).
InstallerLaunch nsis_launch(const std::filesystem::path& installer, const std::vector<std::string>& program_arguments,
                            WindowsInstallMode mode = WindowsInstallMode::passive,
                            const std::vector<std::string>& extra_arguments = {});
InstallerLaunch msi_launch(const std::filesystem::path& package, const std::vector<std::string>& program_arguments,
                           const std::optional<std::string>& systemroot,
                           WindowsInstallMode mode = WindowsInstallMode::passive,
                           const std::vector<std::string>& extra_arguments = {});

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // The shell's "open" with no owner window, no working folder, shown
  // normally. Fails when the system could not start the installer.
  virtual shell::Status open(const InstallerLaunch& launch) = 0;
};

struct WindowsInstallOptions {
  std::shared_ptr<InstallerLauncher> launcher;
  // Runs once the installer has started, before the program ends (the
  // program stops its local server there). A failed start leaves the
  // program, and its server, running.
  std::function<void()> cleanup_before_exit;
  std::function<void(int)> end_process;
  std::optional<std::string> systemroot;
  std::filesystem::path temp_dir;  // the user's temporary folder
};

std::shared_ptr<InstallStep> make_windows_install_step(WindowsInstallOptions options);

#if defined(_WIN32)
// ShellExecuteW "open".
std::shared_ptr<InstallerLauncher> make_shell_open_launcher();
#endif

}  // namespace kelnir::updater
