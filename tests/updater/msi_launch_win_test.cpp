// The MSI launch for real: Windows' msiexec, started through the shell's
// "open" exactly as the install step does, installs a wixl-made package
// that lies in a folder whose name has a space.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_files.hpp"
#include "updater/windows_installer.hpp"
#include "windows_fixture.hpp"

namespace kelnir::updater {
namespace {

TEST(MsiLaunch, MsiexecInstallsThePackageFromAFolderWithASpace) {
  ASSERT_FALSE(testing::fixture_dir().empty()) << "run through windows_fixture.js";
  const auto temp = testing::make_temp_dir("kelnir-msi");
  const auto folder = temp / "Kelnir Ostrel-1.0.38-updater-AbC123";
  std::filesystem::create_directories(folder);
  const auto package = folder / "Kelnir Ostrel-1.0.38-installer.msi";
  std::filesystem::copy_file(testing::fixture_dir() / "package.msi", package);
  const auto target = temp / "target";

  const char* root = std::getenv("SYSTEMROOT");
  auto launch = msi_launch(package, {"--minimized"}, root ? std::optional<std::string>(root) : std::nullopt,
                           WindowsInstallMode::quiet, {"INSTALLDIR=\"" + target.string() + "\""});
  ASSERT_EQ(launch.parameters[1], "\"" + package.string() + "\"");
  auto started = make_shell_open_launcher()->open(launch);
  ASSERT_TRUE(started.has_value()) << started.error();

  // A program that is not there does not start, and says so.
  auto missing = make_shell_open_launcher()->open(InstallerLaunch{folder / "missing.exe", {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("failed to start the installer ")) << missing.error();

  // The shell's "open" gives no process to wait for: watch for the file.
  const auto installed = target / "installed.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(installed) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(std::filesystem::exists(installed)) << "msiexec did not install " << package.string();
  EXPECT_EQ(testing::read_file(installed), "installed by msiexec\n");
}

}  // namespace
}  // namespace kelnir::updater
