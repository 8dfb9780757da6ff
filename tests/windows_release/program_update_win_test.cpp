// The program's own update under Wine: test builds of kelnir-ostrel.exe
// (1.0.37 and 1.0.38, on the stand-in engine) released with
// scripts/package --target windows as program_update_fixture.js cut them.
// The installed 1.0.37 checks for updates from its tray as a person would,
// answers "Install now", downloads the 1.0.38 installer from the loopback
// server, verifies its signature, launches it and ends with 0; the installer
// replaces the program and starts 1.0.38 with the program's arguments. An
// installer whose signature does not match is never launched.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/unique_handle.hpp"
#include "release_fixture_win.hpp"
#include "shell/wide_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace release_test;

fs::path local_app_data() { return known_folder(FOLDERID_LocalAppData); }

const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\example.kelnir.ostrel";

// The record the test builds append to, in UTF-16.
std::vector<std::wstring> record_lines(const fs::path& file) {
  const std::string bytes = read_file(file);
  std::wistringstream text(
      std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)));
  std::vector<std::wstring> lines;
  for (std::wstring line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

struct Started {
  shell::UniqueHandle process;
  DWORD id = 0;
};

Started start(const fs::path& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, program.parent_path().c_str(),
                        &startup, &started))
    return {};
  ::CloseHandle(started.hThread);
  return {shell::UniqueHandle(started.hProcess), started.dwProcessId};
}

int run(const fs::path& program, const std::wstring& arguments) {
  Started started = start(program, arguments);
  if (!started.process) return -1;
  ::WaitForSingleObject(started.process.get(), 120'000);
  DWORD code = 0;
  ::GetExitCodeProcess(started.process.get(), &code);
  return static_cast<int>(code);
}

// However the test ends, the program it started does not outlive it.
struct Ender {
  HANDLE process = nullptr;
  ~Ender() {
    if (process && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 99);
  }
};

DWORD process_named(const std::wstring& name) {
  shell::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) return entry.th32ProcessID;
  return 0;
}

struct WindowSearch {
  DWORD process;
  std::wstring type;
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t type[64] = {};
  ::GetClassNameW(window, type, 64);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  if (owner == search->process && search->type == type && (search->title.empty() || search->title == title)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND window_of(DWORD process, const std::wstring& type, const std::wstring& title = {}) {
  WindowSearch search{process, type, title};
  ::EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The message box `title` of `process` once it shows: its text, after
// pressing its OK button. Empty when none showed.
std::string answer_box(DWORD process, const std::wstring& title) {
  HWND box = nullptr;
  if (!wait_for([&] { return (box = window_of(process, L"#32770", title)) != nullptr; }, 60s)) return {};
  std::wstring text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t type[64] = {};
        ::GetClassNameW(child, type, 64);
        wchar_t part[4096] = {};
        if (_wcsicmp(type, L"Static") == 0 && ::GetWindowTextW(child, part, 4096) > 0)
          *reinterpret_cast<std::wstring*>(data) += part;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  return text.empty() ? "(a box without text)" : shell::to_utf8(text);
}

// The tray's "Check for Updates…": the entry above the separator above "Quit".
bool check_from_tray(DWORD process) {
  HWND tray = window_of(process, L"KelnirShellTray");
  if (tray == nullptr) return false;
  ::SendNotifyMessageW(tray, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
  if (!wait_for([&] { return window_of(process, L"#32768") != nullptr; }, 30s)) return false;
  for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) ::PostMessageW(tray, WM_KEYDOWN, key, 0);
  return true;
}

void serve(const wchar_t* routes) {
  ASSERT_TRUE(::CopyFileW((releases() / routes).c_str(), (releases() / L"routes.json").c_str(), FALSE));
}

fs::path installer_of(const std::string& version) {
  for (const auto& entry : fs::directory_iterator(releases() / version))
    if (entry.path().filename().wstring().ends_with(L"-installer.exe")) return entry.path();
  return {};
}

// However the test ends, no program it installed runs on (a test that
// failed may have started a version it did not expect).
struct EndsEveryProgram {
  ~EndsEveryProgram() {
    for (DWORD id; (id = process_named(L"kelnir-ostrel.exe")) != 0;) {
      shell::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
      if (!process) return;
      ::TerminateProcess(process.get(), 99);
      ::WaitForSingleObject(process.get(), 10'000);
    }
  }
};

// What the program said: its log.
std::string program_log() {
  return read_file(local_app_data() / "example.kelnir.ostrel" / "logs" / "kelnir-ostrel.log");
}

TEST(ProgramUpdate, TheInstalledProgramUpdatesItselfAndNeverLaunchesABadlySignedInstaller) {
  EndsEveryProgram ends_every_program;
  const fs::path folder = local_app_data() / "Programs" / "Kelnir Ostrel";
  const fs::path record = releases() / "record.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KELNIR_TEST_RECORD", record.c_str()));
  ASSERT_EQ(run(installer_of("1.0.37"), L"/S"), 0);
  ASSERT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.37");

  Started program = start(folder / "kelnir-ostrel.exe", L"--minimized \"kelnir://open/a b\"");
  ASSERT_TRUE(program.process) << shell::last_windows_error_text();
  Ender ender{program.process.get()};
  ASSERT_TRUE(wait_for([&] { return window_of(program.id, L"KelnirShellTray") != nullptr; }, 60s)) << "no tray";

  // The manifest offers 1.0.38 with the signature of another file: the
  // download fails its check, the program says so and runs on.
  serve(L"routes-bad.json");
  ASSERT_TRUE(check_from_tray(program.id)) << "the tray menu never opened";
  ASSERT_NE(answer_box(program.id, L"Update available").find("New: v1.0.38"), std::string::npos) << program_log();
  const std::string failure = answer_box(program.id, L"Update failed");
  EXPECT_NE(failure.find("signature"), std::string::npos) << failure;
  EXPECT_EQ(::WaitForSingleObject(program.process.get(), 0), WAIT_TIMEOUT) << "the program ended";
  EXPECT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.37");
  EXPECT_EQ(record_lines(record).size(), 1u) << "another program started";

  // The good manifest: the program launches the installer and ends with 0;
  // the installer puts 1.0.38 in its place and starts it with the arguments.
  serve(L"routes-good.json");
  ASSERT_TRUE(check_from_tray(program.id)) << "the tray menu never opened";
  ASSERT_NE(answer_box(program.id, L"Update available").find("New: v1.0.38"), std::string::npos) << program_log();
  ASSERT_EQ(::WaitForSingleObject(program.process.get(), 60'000), WAIT_OBJECT_0) << "1.0.37 did not end";
  DWORD code = 99;
  ::GetExitCodeProcess(program.process.get(), &code);
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(wait_for([&] { return record_lines(record).size() >= 2; }, 90s))
      << "1.0.38 never started; installed version: " << shell::to_utf8(registry_text(kUninstall, L"DisplayVersion"));
  const auto lines = record_lines(record);
  const std::wstring program_line = L"\"" + (folder / "kelnir-ostrel.exe").wstring() + L"\"";
  EXPECT_EQ(lines[0], L"started 1.0.37 " + program_line + L" --minimized \"kelnir://open/a b\"");
  EXPECT_EQ(lines[1], L"started 1.0.38 " + program_line + L" --minimized \"kelnir://open/a b\"");
  EXPECT_EQ(registry_text(kUninstall, L"DisplayVersion"), L"1.0.38");
  // Both installers were downloaded: the bad one was refused by its check,
  // not by the network.
  const std::string requests = read_file(releases() / "requests.log");
  const std::string installer_path = "/releases/" + shell::to_utf8(installer_of("1.0.38").filename().wstring()) + " ";
  int downloads = 0;
  for (auto at = requests.find(installer_path); at != std::string::npos; at = requests.find(installer_path, at + 1))
    ++downloads;
  EXPECT_EQ(downloads, 2) << requests;

  // 1.0.38 runs; quit it from its tray, then uninstall.
  DWORD updated = 0;
  ASSERT_TRUE(wait_for([&] { return (updated = process_named(L"kelnir-ostrel.exe")) != 0; }, 30s));
  shell::UniqueHandle next(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, updated));
  Ender next_ender{next.get()};
  ASSERT_TRUE(wait_for([&] { return window_of(updated, L"KelnirShellTray") != nullptr; }, 60s));
  HWND tray = window_of(updated, L"KelnirShellTray");
  ::SendNotifyMessageW(tray, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
  ASSERT_TRUE(wait_for([&] { return window_of(updated, L"#32768") != nullptr; }, 30s));
  for (WPARAM key : {VK_UP, VK_RETURN}) ::PostMessageW(tray, WM_KEYDOWN, key, 0);
  EXPECT_EQ(::WaitForSingleObject(next.get(), 30'000), WAIT_OBJECT_0) << "1.0.38 did not quit";
  EXPECT_EQ(run(folder / "uninstall.exe", L"/S"), 0);
  // The uninstaller goes on from a copy of itself: wait for its last step.
  EXPECT_TRUE(wait_for([&] { return registry_text(kUninstall, L"DisplayVersion") == L"<none>"; }, 30s));
  wait_for([&] { return !fs::exists(folder); }, 30s);
}

}  // namespace
