// The settings store on Windows files: the files in %APPDATA% hold the same
// bytes as on Linux, and a save clears the temporaries of ended writers only.
// The rules that hold on every platform are in store_shared_test.cpp.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store.hpp"
#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "store_fixture.hpp"

namespace kelnir::settings {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Starts cmd.exe suspended: a process that lives until it is ended.
struct SuspendedProcess {
  PROCESS_INFORMATION info{};
  SuspendedProcess() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"cmd.exe /C exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                   nullptr, &startup, &info);
  }
  ~SuspendedProcess() { end(); }
  void end() {
    if (info.hProcess == nullptr) return;
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    info = {};
  }
};

TEST_F(Store, FilesInTheRoamingFolderHoldTheSameBytesAsOnLinux) {
  // The real folder: %APPDATA%\<identifier>, under a name of this test alone.
  const shell::PathResolver paths(fmt::format("kelnir-store-test-{}", GetCurrentProcessId()));
  const DataFolder roaming = DataFolder::of(paths);
  AppConfig c = default_app_config();
  c.client_id = "client-1";
  c.hub_url = "http://10.0.0.2:9000";
  c.setup_completed = true;
  ASSERT_TRUE(save_config(roaming, c));
  ASSERT_TRUE(save_keystore(roaming, KeyStore{"k\xC3\xA9y", "", "", "user", "p\"w"}));

  const fs::path dir = *paths.app_data_dir();
  EXPECT_TRUE(fs::equivalent(dir.parent_path(), _wgetenv(L"APPDATA")));
  // No text-mode translation: "\n" line ends, exactly the Linux bytes.
  const std::string config_text = read_file(dir / "config.json");
  EXPECT_EQ(config_text, serialize_app_config_pretty(c));
  EXPECT_EQ(config_text.find('\r'), std::string::npos);
  EXPECT_EQ(load_config(roaming), c);
  EXPECT_EQ(load_keystore(roaming), (KeyStore{"k\xC3\xA9y", "", "", "user", "p\"w"}));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST_F(Store, SaveRemovesTemporariesOfEndedProcessesOnly) {
  SuspendedProcess live;
  SuspendedProcess ended;
  ASSERT_NE(live.info.hProcess, nullptr);
  ASSERT_NE(ended.info.hProcess, nullptr);
  const DWORD ended_pid = ended.info.dwProcessId;
  ended.end();
  fs::create_directories(app_dir());
  const std::string live_writer = fmt::format("config.json.tmp-{}", live.info.dwProcessId);
  write_file(app_dir() / live_writer, "in progress elsewhere");
  write_file(app_dir() / fmt::format("config.json.tmp-{}", ended_pid), "partial");
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"config.json", live_writer}));
}

}  // namespace
}  // namespace kelnir::settings
