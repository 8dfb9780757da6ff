// The settings store on Windows files: the files in %APPDATA% hold the same
// bytes as on Linux, unreadable files load as defaults and are kept aside,
// a read-only file is not replaced, and a save is one MoveFileExW replace,
// so readers never see a partial file and a failed write keeps the old one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"
#include "settings/store.hpp"
#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "temp_folder.hpp"

namespace kelnir::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

class StoreWindows : public ::testing::Test {
 protected:
  fs::path app_dir() const { return temp_.path() / "roaming" / "org.kelnir.ostrel"; }
  DataFolder folder() const { return DataFolder::at(app_dir()); }
  fs::path config_file() const { return app_dir() / "config.json"; }
  fs::path keystore_file() const { return app_dir() / "keystore.json"; }
  void write_config(const std::string& text) const {
    fs::create_directories(app_dir());
    write_file(config_file(), text);
  }
  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
};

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

TEST_F(StoreWindows, FilesInTheRoamingFolderHoldTheSameBytesAsOnLinux) {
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

TEST_F(StoreWindows, UnreadableFilesLoadAsDefaultsAndAreKeptAsideOnSave) {
  const std::string damaged = "{\"api_url\":\"http://mine\",\"setup_completed\":tru";
  write_config(damaged);
  EXPECT_EQ(load_config(folder()).api_url, DEFAULT_API_URL);
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  write_config(damaged);
  ASSERT_TRUE(save_config(folder(), default_app_config()));  // same second: a second name
  std::vector<std::string> aside;
  for (const auto& name : names_in_folder())
    if (name.starts_with("config.json.unreadable-")) aside.push_back(name);
  ASSERT_EQ(aside.size(), 2u);
  for (const auto& name : aside) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(config\.json\.unreadable-\d{8}T\d{6}Z(-\d+)?)"))) << name;
    EXPECT_EQ(read_file(app_dir() / name), damaged);
  }

  fs::create_directories(keystore_file());  // a folder where the file should be
  EXPECT_EQ(load_keystore(folder()), KeyStore{});
}

TEST_F(StoreWindows, ReadOnlyFileIsNotReplaced) {
  write_config("{\"api_url\":\"http://old\"}");
  ASSERT_TRUE(SetFileAttributesW(config_file().c_str(), FILE_ATTRIBUTE_READONLY));
  auto saved = save_config(folder(), default_app_config());
  SetFileAttributesW(config_file().c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to write config: " + shell::windows_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read_file(config_file()), "{\"api_url\":\"http://old\"}");
}

TEST_F(StoreWindows, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(save_config(folder(), default_app_config()));
  const std::string before = read_file(config_file());
  // Block the temporary file's name so the write fails midway.
  fs::create_directories(app_dir() / fmt::format("config.json.tmp-{}", GetCurrentProcessId()) / "x");
  auto saved = save_config(folder(), AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to write config: ")) << saved.error();
  EXPECT_EQ(read_file(config_file()), before);
}

// Savers and a loader race; every load must see one of the saved records.
TEST_F(StoreWindows, ConcurrentLoadsNeverSeeAPartialFile) {
  std::vector<AppConfig> versions;
  for (int i = 0; i < 4; ++i) {
    AppConfig c = default_app_config();
    c.client_id = fmt::format("saver-{}", i);
    c.facility_id = std::string(4000 + i * 997, static_cast<char>('a' + i));
    versions.push_back(c);
  }
  ASSERT_TRUE(save_config(folder(), versions[0]));
  std::atomic<bool> stop{false};
  std::vector<std::thread> savers;
  for (int i = 0; i < 3; ++i) {
    savers.emplace_back([&, i] {
      while (!stop) EXPECT_TRUE(save_config(folder(), versions[static_cast<std::size_t>(i + 1)]));
    });
  }
  int bad = 0;
  for (int n = 0; n < 100; ++n) {
    const AppConfig loaded = load_config(folder());
    if (std::find(versions.begin(), versions.end(), loaded) == versions.end()) ++bad;
  }
  stop = true;
  for (auto& t : savers) t.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(StoreWindows, SaveRemovesTemporariesOfEndedProcessesOnly) {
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
