// The real kelnir-ostrel.exe under Wine, installed beside the real Node.js
// and a small server bundle, on the stand-in engine (which writes what it is
// asked into a journal): it starts its Node.js server, opens the server's
// login page, takes the link a second launch hands over to the page as a
// "deep-link" event, and quits from its tray menu with 0, its server gone
// and its window's place kept.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "shell/unique_handle.hpp"
#include "shell/wide_text.hpp"

namespace {

using namespace std::chrono_literals;

std::wstring program_path() {
  std::wstring path = shell::to_wide(KELNIR_STANDIN_PROGRAM);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

struct Started {
  shell::UniqueHandle process;
  DWORD id = 0;
};

Started start(const std::wstring& arguments) {
  std::wstring command = L"\"" + program_path() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return {};
  CloseHandle(started.hThread);
  return {shell::UniqueHandle(started.hProcess), started.dwProcessId};
}

// However the test ends, nothing it started outlives it.
struct Ender {
  HANDLE process;
  ~Ender() {
    if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 99);
  }
};

std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `found` until it holds, the deadline passes or `process` ends.
bool wait_for(const std::function<bool()>& found, std::chrono::seconds limit, HANDLE process) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (found()) return true;
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return found();
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The first line of the journal that starts with `prefix` and holds `part`.
std::string journal_line(const std::wstring& journal, std::string_view prefix, std::string_view part) {
  std::istringstream lines(read_file(journal));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix) && line.find(part) != std::string::npos) return line;
  return {};
}

// The body of a GET of `path` from 127.0.0.1:`port`; empty when it fails.
std::string http_get(std::uint16_t port, const std::string& path) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  std::string reply;
  SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (peer != INVALID_SOCKET && connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(peer, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    for (int n; (n = recv(peer, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  if (peer != INVALID_SOCKET) closesocket(peer);
  WSACleanup();
  return reply;
}

// A child process of `parent` running `name`.
DWORD child_named(DWORD parent, const std::wstring& name) {
  shell::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
    if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, name.c_str()) == 0) return entry.th32ProcessID;
  return 0;
}

struct WindowSearch {
  DWORD process;
  const wchar_t* type;
  HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t type[64] = {};
  GetClassNameW(window, type, 64);
  if (owner == search->process && std::wstring(type) == search->type) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND window_of(DWORD process, const wchar_t* type) {
  WindowSearch search{process, type};
  EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A started program with its journal; nothing outlives the test.
class WindowsProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    journal = std::wstring(folder) + L"kelnir-standin-journal-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(journal.c_str());
    ASSERT_TRUE(SetEnvironmentVariableW(L"KELNIR_STANDIN_JOURNAL", journal.c_str()));
    wchar_t roaming[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH) > 0)
      DeleteFileW((std::wstring(roaming) + L"\\example.kelnir.ostrel\\.window-state.json").c_str());
    program = start(L"");
    ASSERT_TRUE(program.process) << shell::last_windows_error_text();
    ender.process = program.process.get();
  }
  void TearDown() override { DeleteFileW(journal.c_str()); }

  // The Node.js server the program started, once it runs.
  shell::UniqueHandle started_server() {
    DWORD id = 0;
    wait_for([&] { return (id = child_named(program.id, L"node-x86_64-pc-windows-msvc.exe")) != 0; }, 60s,
             program.process.get());
    return shell::UniqueHandle(id ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id) : nullptr);
  }

  std::wstring journal;
  Started program;
  Ender ender{nullptr};
};

TEST_F(WindowsProgramRun, OpensTheLoginPageOfItsOwnServer) {
  shell::UniqueHandle node = started_server();
  ASSERT_TRUE(node) << "no Node.js server under the program";
  Ender node_ender{node.get()};

  // After the loading page, the window goes to the server's login page once
  // the server answers its health route.
  constexpr std::string_view server = "http://127.0.0.1:";
  std::string line;
  ASSERT_TRUE(wait_for(
      [&] { return !(line = journal_line(journal, "navigate " + std::string(server), "/login?desktop=1")).empty(); },
      60s, program.process.get()))
      << "the window never went to the login page; journal:\n"
      << read_file(journal);
  const std::string address = line.substr(std::string_view("navigate ").size());
  const auto port_end = address.find('/', server.size());
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(server.size(), port_end - server.size())));
  // That address is the server's own login page.
  const std::string page = http_get(port, address.substr(port_end));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
  EXPECT_NE(page.find("<form id=\"login\""), std::string::npos) << page.substr(0, 400);
  // The program's log says so, as on Linux.
  wchar_t local[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::string log = read_file(std::wstring(local) + L"\\example.kelnir.ostrel\\logs\\kelnir-ostrel.log");
  EXPECT_NE(log.find("starting (process " + std::to_string(program.id) + ")"), std::string::npos) << log;
  EXPECT_NE(log.find("Sidecar became ready on port " + std::to_string(port)), std::string::npos) << log;
}

TEST_F(WindowsProgramRun, TakesAHandedOverLinkAndQuitsFromTheTrayWithItsServer) {
  shell::UniqueHandle node = started_server();
  ASSERT_TRUE(node) << "no Node.js server under the program";
  Ender node_ender{node.get()};

  // A second launch hands its link over and ends with 0; the page hears it.
  {
    Started second = start(L"kelnir://invite/b7e2");
    ASSERT_TRUE(second.process);
    Ender second_ender{second.process.get()};
    ASSERT_EQ(WaitForSingleObject(second.process.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(second.process.get(), &code);
    EXPECT_EQ(code, 0u);
  }
  EXPECT_TRUE(wait_for(
      [&] {
        return !journal_line(journal, "post ", R"("event":"deep-link","payload":["kelnir://invite/b7e2"])").empty();
      },
      30s, program.process.get()))
      << "no deep-link event reached the page; journal:\n"
      << read_file(journal);

  // Tray: a right click opens the menu; once it is open, up to its last
  // item ("Quit") and choose it.
  HWND tray = window_of(program.id, L"KelnirShellTray");
  ASSERT_NE(tray, nullptr);
  SendNotifyMessageW(tray, WM_APP + 10, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
  ASSERT_TRUE(wait_for([&] { return window_of(program.id, L"#32768") != nullptr; }, 30s, program.process.get()))
      << "the tray menu never opened";
  for (WPARAM key : {VK_UP, VK_RETURN}) PostMessageW(tray, WM_KEYDOWN, key, 0);
  ASSERT_EQ(WaitForSingleObject(program.process.get(), 30000), WAIT_OBJECT_0) << "the program did not end";
  DWORD code = 99;
  GetExitCodeProcess(program.process.get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(WaitForSingleObject(node.get(), 10000), WAIT_OBJECT_0) << "the server outlived the program";
  // The window's place was kept for the next start.
  wchar_t roaming[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH), 0u);
  const std::wstring state_file = std::wstring(roaming) + L"\\example.kelnir.ostrel\\.window-state.json";
  EXPECT_NE(read_file(state_file).find(R"("main": {)"), std::string::npos) << read_file(state_file);
}

}  // namespace
