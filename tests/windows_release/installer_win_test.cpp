// The Windows release's installer under Wine, as installer_fixture.js cut it:
// a silent per-user install with its files, link handler, shortcut and
// uninstall entry; the uninstaller removing all of it and none of the
// user's data; and an update launched as the updater launches it, which
// waits for the running program, replaces it and starts the new version
// with the program's arguments.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/wide_text.hpp"
#include "shell/win/registration.hpp"
#include "release_fixture_win.hpp"
#include "updater/windows_installer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace release_test;

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs a program to its end: its exit code, or -1 when it could not start.
int run(const fs::path& program, const std::wstring& parameters) {
  std::wstring line = shell::quoted_windows_argument(program.wstring()) + L" " + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  ::WaitForSingleObject(process.hProcess, 120'000);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Every value under HKCU\<path>, by "subkey\name".
std::map<std::wstring, std::wstring> registry_tree(const std::wstring& path) {
  std::map<std::wstring, std::wstring> values;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_size = 256;
    wchar_t data[2048];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size) !=
        ERROR_SUCCESS)
      break;
    values[L"\\" + std::wstring(name)] = std::wstring(data, data_size / sizeof(wchar_t)).c_str();
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_size = 256;
    if (::RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    for (const auto& [sub, value] : registry_tree(path + L"\\" + name))
      values[L"\\" + std::wstring(name) + sub] = value;
  }
  ::RegCloseKey(key);
  return values;
}

fs::path shortcut_target(const fs::path& link) {
  IShellLinkW* shell_link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link))))
    return {};
  fs::path target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) && SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0)))
      target = path;
    file->Release();
  }
  shell_link->Release();
  return target;
}

std::vector<std::wstring> record_lines(const fs::path& record) {
  const std::string bytes = read_file(record);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::vector<std::wstring> lines;
  std::wistringstream in(text);
  for (std::wstring line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::wstring kScheme = L"Software\\Classes\\kelnir";
const std::wstring kRecord = L"Software\\example.kelnir.ostrel";
const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\example.kelnir.ostrel";

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(releases().empty()) << "run through installer_fixture.js";
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    local_ = known_folder(FOLDERID_LocalAppData);
    roaming_ = known_folder(FOLDERID_RoamingAppData);
    shortcut_ = known_folder(FOLDERID_Programs) / L"Kelnir Ostrel.lnk";
    // The user's own files: settings and keys, the extracted server, logs.
    user_files_ = {{roaming_ / "example.kelnir.ostrel" / "config.json", "{\"api_url\":\"https://api.example\"}\n"},
                   {roaming_ / "example.kelnir.ostrel" / "keystore.json", "{\"fernet_key\":\"a2V5\"}\n"},
                   {roaming_ / "example.kelnir.ostrel" / "standalone" / "server.js", "// extracted\n"},
                   {local_ / "example.kelnir.ostrel" / "logs" / "kelnir-ostrel.log", "a line\n"}};
    for (const auto& [file, text] : user_files_) write_file(file, text);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(roaming_ / "example.kelnir.ostrel", ignored);
    fs::remove_all(local_ / "example.kelnir.ostrel", ignored);
    ::CoUninitialize();
  }

  void expect_user_files_kept() {
    for (const auto& [file, text] : user_files_) EXPECT_EQ(read_file(file), text) << file.string();
  }

  // Runs the uninstaller, which goes on from a copy in the temporary folder,
  // and waits until the installation folder and, its last step, the record
  // of the folder are gone (a later test's install writes that record anew).
  void uninstall(const fs::path& folder) {
    ASSERT_EQ(run(folder / "uninstall.exe", L"/S"), 0);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(folder); }, 30s)) << folder.string() << " was not removed";
    EXPECT_TRUE(wait_for([&] { return registry_text(kRecord, L"InstallDir") == L"<none>"; }, 30s));
  }

  fs::path local_, roaming_, shortcut_;
  std::vector<std::pair<fs::path, std::string>> user_files_;
};

TEST_F(Installer, InstallsForTheUserAndTheUninstallerLeavesTheUsersData) {
  ASSERT_EQ(run(releases() / "program" / "kelnir-ostrel-1.0.38-windows-x86_64-installer.exe", L"/S"), 0);
  const fs::path folder = local_ / "Programs" / "Kelnir Ostrel";
  for (const char* file : {"kelnir-ostrel.exe", "WebView2Loader.dll", "binaries/node-x86_64-pc-windows-msvc.exe",
                           "standalone.tar.gz", "icons/icon.png", "uninstall.exe"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  EXPECT_EQ(read_file(folder / "standalone.tar.gz"), read_file(releases() / "bundle.tar.gz"));
  // The packaged copy names its installer kind for the updater.
  EXPECT_NE(read_file(folder / "kelnir-ostrel.exe").find(std::string("KELNIR-INSTALLER-KIND:nsis\0", 27)),
            std::string::npos);

  // The link handler is what the program's own registration writes.
  const fs::path program = folder / "kelnir-ostrel.exe";
  ASSERT_TRUE(shell::win::register_url_scheme("kelnir-expected", "Kelnir Ostrel", program));
  const auto expected = registry_tree(L"Software\\Classes\\kelnir-expected");
  ASSERT_TRUE(shell::win::unregister_url_scheme("kelnir-expected"));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(registry_tree(kScheme), expected);

  EXPECT_EQ(fs::path(shortcut_target(shortcut_)), program);
  EXPECT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.38");
  EXPECT_EQ(registry_text(kUninstall, L"UninstallString"), L"\"" + (folder / "uninstall.exe").wstring() + L"\"");
  // Start at login, as the program writes it when the page asks: an entry
  // left behind would start a program that is gone at every login.
  const shell::win::RunKeyEntry at_login("Kelnir Ostrel", program, {"--minimized"});
  ASSERT_TRUE(at_login.enable());

  uninstall(folder);
  EXPECT_FALSE(fs::exists(shortcut_));
  EXPECT_TRUE(registry_tree(kScheme).empty());
  EXPECT_EQ(registry_text(shell::win::kRunKey, L"Kelnir Ostrel"), L"<none>");
  EXPECT_EQ(registry_text(kUninstall, L"DisplayName"), L"<none>");
  expect_user_files_kept();
}

TEST_F(Installer, AnUpdateWaitsForTheProgramThenStartsTheNewVersionWithItsArguments) {
  // A folder of the user's choosing, with a space: the update finds it.
  const fs::path folder = local_ / "Kelnir Test Folder";
  ASSERT_EQ(
      run(releases() / "1.0.37" / "kelnir-ostrel-1.0.37-windows-x86_64-installer.exe", L"/S /D=" + folder.wstring()),
      0);
  const fs::path record = local_ / "kelnir-update-record.txt";
  fs::remove(record);
  ::SetEnvironmentVariableW(L"KELNIR_TEST_RECORD", record.c_str());
  // The running 1.0.37 ends only when the test lets it: as a program that
  // has launched its update is still ending.
  const fs::path release = local_ / "kelnir-update-release";
  fs::remove(release);
  ::SetEnvironmentVariableW(L"KELNIR_TEST_HOLD", release.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION running{};
  std::wstring line = shell::quoted_windows_argument((folder / "kelnir-ostrel.exe").wstring());
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &running));
  ::SetEnvironmentVariableW(L"KELNIR_TEST_HOLD", nullptr);
  ASSERT_TRUE(wait_for([&] { return !record_lines(record).empty(); }, 30s));

  // A user's install over the running program is refused and changes nothing.
  const fs::path installer = releases() / "1.0.38" / "kelnir-ostrel-1.0.38-windows-x86_64-installer.exe";
  EXPECT_EQ(run(installer, L"/S"), 2);
  EXPECT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.37");

  // As the updater launches it: "/P /R /UPDATE /ARGS" and the arguments.
  const std::vector<std::string> arguments = {"--minimized", "kelnir://open/a b", "C:\\Temp\\"};
  auto launch = kelnir::updater::nsis_launch(installer, arguments);
  std::string parameters;
  for (const auto& p : launch.parameters) parameters += p + " ";
  EXPECT_EQ(parameters.substr(0, 20), "/P /R /UPDATE /ARGS ");
  ASSERT_TRUE(kelnir::updater::make_shell_open_launcher()->open(launch));
  // The installer waits meanwhile; then the old version ends.
  std::this_thread::sleep_for(2s);
  write_file(release, "");

  // The new version, started without holding, ends at once.
  const bool restarted = wait_for([&] { return record_lines(record).size() >= 4; }, 60s);
  std::wstring seen;
  for (const auto& recorded : record_lines(record)) seen += recorded + L" | ";
  ASSERT_TRUE(restarted) << "the new version never started; the record: " << shell::to_utf8(seen)
                         << "; installed version: " << shell::to_utf8(registry_text(kUninstall, L"DisplayVersion"));
  ::WaitForSingleObject(running.hProcess, 10'000);
  ::CloseHandle(running.hThread);
  ::CloseHandle(running.hProcess);
  const auto lines = record_lines(record);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], L"ended 1.0.37") << "the installer did not wait for the running program";
  EXPECT_EQ(lines[3], L"ended 1.0.38");
  const std::wstring started = L"started 1.0.38 ";
  ASSERT_EQ(lines[2].substr(0, started.size()), started);
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(lines[2].substr(started.size()).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> received;
  for (int i = 0; i < count; ++i) received.push_back(shell::to_utf8(argv[i]));
  ::LocalFree(argv);
  ASSERT_EQ(received.size(), arguments.size() + 1);
  EXPECT_EQ(fs::path(shell::to_wide(received[0])), folder / "kelnir-ostrel.exe");
  EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()), arguments);
  EXPECT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.38");

  uninstall(folder);
  expect_user_files_kept();
}

// The updater asks for the NSIS entry only once packaging marked the
// executable as installed by the NSIS installer.
TEST_F(Installer, TheUpdaterReadsItsInstallerKindFromTheMarkerPackagingWrote) {
  const struct {
    const char* probe;
    const char* keys;
  } cases[] = {{"probe.exe", "windows-x86_64"}, {"probe-nsis.exe", "windows-x86_64-nsis,windows-x86_64"}};
  for (const auto& c : cases) {
    const fs::path out = local_ / "kelnir-probe.txt";
    const std::wstring redirect = L"/c \"" + shell::quoted_windows_argument((releases() / c.probe).wstring()) + L" > " +
                                  shell::quoted_windows_argument(out.wstring()) + L"\"";
    ASSERT_EQ(run(L"C:\\windows\\system32\\cmd.exe", redirect), 0) << c.probe;
    std::string text = read_file(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, c.keys) << c.probe;
    fs::remove(out);
  }
}

}  // namespace
