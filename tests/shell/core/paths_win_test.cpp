// The Windows folders come from the shell's known folders, which Windows (and
// Wine) also publish as %APPDATA% and %LOCALAPPDATA%; the executable's folder
// from the module's own path, read in UTF-16.
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace {

std::filesystem::path environment_folder(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

TEST(PathResolverWindows, UsesTheRoamingAndLocalApplicationDataFolders) {
  // The environment reader plays no part: a HOME or XDG variable changes nothing.
  const shell::PathResolver paths(
      "example.kelnir.ostrel", [](std::string_view) -> std::optional<std::string> { return "/home/ana"; },
      shell::current_executable);
  const auto roaming = environment_folder(L"APPDATA");
  const auto local = environment_folder(L"LOCALAPPDATA");
  ASSERT_FALSE(roaming.empty());
  ASSERT_FALSE(local.empty());

  auto data = paths.app_data_dir();
  auto local_data = paths.app_local_data_dir();
  auto logs = paths.app_log_dir();
  ASSERT_TRUE(data) << data.error();
  ASSERT_TRUE(local_data) << local_data.error();
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_TRUE(std::filesystem::equivalent(data->parent_path(), roaming));
  EXPECT_EQ(data->filename(), L"example.kelnir.ostrel");
  EXPECT_TRUE(std::filesystem::equivalent(local_data->parent_path(), local));
  EXPECT_EQ(local_data->filename(), L"example.kelnir.ostrel");
  EXPECT_EQ(*logs, *local_data / L"logs");
}

TEST(PathResolverWindows, ResourceDirIsTheExecutablesFolderEvenWithNonAsciiNames) {
  auto real = shell::PathResolver("x").resource_dir();
  ASSERT_TRUE(real) << real.error();
  EXPECT_TRUE(std::filesystem::exists(*real / L"shell_core_tests.exe"));

  // A non-ASCII identifier reaches the folder name intact (UTF-8 in, UTF-16 out).
  auto data = shell::PathResolver("kelnir-\xC3\xB6str\xC3\xA9l").app_data_dir();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->filename().wstring(), L"kelnir-\u00f6str\u00e9l");
}

TEST(PathResolverWindows, ReadsEnvironmentVariablesInUtf8) {
  SetEnvironmentVariableW(L"KELNIR_PATHS_TEST", L"caf\u00e9");
  EXPECT_EQ(shell::process_environment("KELNIR_PATHS_TEST"), "caf\xC3\xA9");
  SetEnvironmentVariableW(L"KELNIR_PATHS_TEST", nullptr);
  EXPECT_EQ(shell::process_environment("KELNIR_PATHS_TEST"), std::nullopt);
}

}  // namespace
