// The supervisor's Windows pieces under a real process: the start without a
// console window, logs, environment and a UTF-16 working folder; the job that
// ends the server with the program; the health request and the port-owner
// check over Winsock against a stand-in server on 127.0.0.1.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "shell/winsock.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/listener_owner.hpp"
#include "sidecar/readiness.hpp"
#include "sidecar/spawn.hpp"
#include "support/poll_until.hpp"

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempFolder {
  fs::path path;
  TempFolder() {
    path = fs::temp_directory_path() / (L"kelnir sidecar \u00fc " + std::to_wstring(GetCurrentProcessId()) + L" " +
                                        std::to_wstring(GetTickCount64()));
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return test_support::poll_until(done, bound, 20ms);
}

// A C runtime descriptor of a new file, as the supervisor hands its logs on.
struct LogFile {
  fs::path path;
  int fd;
  explicit LogFile(fs::path file)
      : path(std::move(file)),
        fd(_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)) {}
  ~LogFile() { close(); }
  void close() {
    if (fd >= 0) _close(fd);
    fd = -1;
  }
};

fs::path helper(const wchar_t* name) { return shell::current_executable()->parent_path() / name; }

// The value after "<key> " on its own line of the log, once it is there.
std::string logged(const fs::path& log, const std::string& key) {
  std::string value;
  wait_for(
      [&] {
        const std::string text = read_file(log);
        const auto at = text.find(key + " ");
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end == std::string::npos) return false;
        value = text.substr(at + key.size() + 1, end - at - key.size() - 1);
        return true;
      },
      60s);
  return value;
}

struct StandIn {
  TempFolder folder;
  LogFile out{folder.path / L"out.log"};
  LogFile err{folder.path / L"err.log"};
  SharedChild child;
  std::uint16_t port = 0;

  explicit StandIn(const std::string& status, const fs::path& working_dir = {}) {
    ProcessSpec spec;
    spec.program = shell::to_utf8(helper(L"kelnir_stand_in_server.exe").wstring());
    spec.args = {"0", status};
    spec.env = {{"KELNIR_STAND_IN_NOTE", "note \xE2\x9C\x93"}};
    if (!working_dir.empty()) spec.working_dir = working_dir;
    spec.stdout_fd = out.fd;
    spec.stderr_fd = err.fd;
    auto started = start_shared_child(spec);
    EXPECT_TRUE(started) << started.error().message;
    out.close();
    err.close();
    if (!started) return;
    child = *started;
    port = static_cast<std::uint16_t>(std::stoi("0" + logged(out.path, "port")));
  }
  ~StandIn() {
    if (child) {
      (void)child->kill();
      (void)child->wait(60s);
    }
  }
};

TEST(ProcessStart, ServerRunsWithoutAWindowWithItsLogsEnvironmentAndFolder) {
  TempFolder place;
  const fs::path work = place.path / L"w\u00f6rk \u65e5\u672c";
  fs::create_directories(work);
  StandIn server("200", work);
  ASSERT_TRUE(server.child);
  ASSERT_NE(server.port, 0);
  EXPECT_EQ(logged(server.out.path, "folder"), shell::to_utf8(work.wstring()));
  EXPECT_EQ(logged(server.out.path, "note"), "note \xE2\x9C\x93");
  EXPECT_EQ(logged(server.out.path, "console-window"), "0");
  EXPECT_TRUE(wait_for([&] { return read_file(server.err.path) == "stand-in started\n"; }, 30s))
      << read_file(server.err.path);

  auto running = server.child->try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_FALSE(*running);
  ASSERT_TRUE(server.child->kill());
  auto waited = server.child->wait(60s);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(*waited, ExitStatus{1});
  auto ended = server.child->try_wait();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, std::optional<ExitStatus>{ExitStatus{1}});
  EXPECT_TRUE(server.child->kill()) << "a second kill of an ended process";
}

// A wait has a deadline; a running server outlasts it and an ended one is
// seen with its code. (The job's list of processes is not asked: under Wine
// it goes stale, keeping an ended server and missing a running one.)
TEST(ProcessStart, AWaitEndsAtItsDeadlineOrAtTheServersEnd) {
  StandIn server("200");
  ASSERT_TRUE(server.child);
  const auto before = std::chrono::steady_clock::now();
  auto still = server.child->wait(300ms);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, std::nullopt) << "a running server outlasts the wait";
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

  ASSERT_TRUE(server.child->kill());
  auto ended = server.child->wait(60s);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, std::optional<ExitStatus>(ExitStatus{1}));
}

// A server that has just ended may still hold its log open a moment, and
// Windows renames no open file: the log of the run before is kept all the
// same once it is let go.
TEST(ProcessStart, ALogStillOpenAMomentIsKeptAsThePreviousOne) {
  TempFolder place;
  const fs::path log = place.path / L"sidecar-stderr.log";
  std::ofstream(log, std::ios::binary) << "last words\n";
  HANDLE held = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << shell::last_windows_error_text();
  std::thread release([held] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(held);
  });
  shell::AsyncRuntime runtime;
  keep_previous_log(log, runtime);
  release.join();
  EXPECT_EQ(read_file(previous_log_path(log)), "last words\n");
  EXPECT_FALSE(fs::exists(log));
}

TEST(ProcessStart, MissingProgramNamesTheSystemError) {
  TempFolder place;
  ProcessSpec spec;
  spec.program = shell::to_utf8((place.path / L"missing.exe").wstring());
  auto started = start_shared_child(spec);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().step, StartError::Step::start);
  EXPECT_FALSE(started.error().message.empty());
}

// The launcher starts the stand-in as the program starts its server; when
// the launcher is ended without a word, the job takes the server with it.
TEST(ProcessStart, TheServerEndsWhenTheProgramEnds) {
  TempFolder place;
  LogFile out(place.path / L"launcher.log");
  ProcessSpec spec;
  spec.program = shell::to_utf8(helper(L"kelnir_job_launcher.exe").wstring());
  spec.args = {shell::to_utf8(helper(L"kelnir_stand_in_server.exe").wstring())};
  spec.stdout_fd = out.fd;
  auto launcher = start_shared_child(spec);
  ASSERT_TRUE(launcher) << launcher.error().message;
  out.close();
  ASSERT_TRUE(wait_for([&] { return read_file(out.path).ends_with("\n"); }, 60s)) << read_file(out.path);
  const DWORD server_pid = static_cast<DWORD>(std::stoul(read_file(out.path)));
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, server_pid);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WaitForSingleObject(server, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the server runs";

  ASSERT_TRUE((*launcher)->kill());
  auto launcher_ended = (*launcher)->wait(60s);
  ASSERT_TRUE(launcher_ended && *launcher_ended);
  const DWORD waited = WaitForSingleObject(server, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(server, 1);
  CloseHandle(server);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the server outlived the program";
}

TEST(HealthProbe, OnlyA200AnswerCounts) {
  struct Case {
    const char* status;
    bool healthy;
    std::optional<int> code;
  };
  for (const Case c : {Case{"200", true, 200}, Case{"503", false, 503}, Case{"404", false, 404},
                       Case{"silent", false, std::nullopt}}) {
    StandIn server(c.status);
    ASSERT_NE(server.port, 0) << c.status;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_sidecar_health(server.port), c.healthy) << c.status;
    EXPECT_EQ(probe_sidecar_status(server.port), c.code) << c.status;
    // A silent server costs the read wait, not more: Wine ignores socket
    // timeouts, so the wait must be the probe's own.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s) << c.status;
  }
}

TEST(HealthProbe, NothingListeningIsNotHealthy) {
  std::uint16_t port = 0;
  {
    StandIn server("200");
    port = server.port;
  }
  ASSERT_NE(port, 0);
  EXPECT_FALSE(probe_sidecar_health(port));
}

// A listener of this test process on 127.0.0.1; closed with the object.
struct OwnListener {
  SOCKET socket = INVALID_SOCKET;
  std::uint16_t port = 0;
  OwnListener() {
    if (!shell::winsock_ready()) return;
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, 1) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(address.sin_port);
  }
  ~OwnListener() { close(); }
  void close() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    socket = INVALID_SOCKET;
  }
};

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(ListenerOwner, APortNobodyListensOnIsSaidSo) {
  StandIn server("200");
  ASSERT_NE(server.port, 0);
  OwnListener own;
  ASSERT_NE(own.port, 0);
  const std::uint16_t port = own.port;
  own.close();
  auto nobody = confirm_listener_owner(server.child->id(), port);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "Nothing listens on port " + std::to_string(port) + ".");
}

TEST(ListenerOwner, OnlyTheServersOwnListenerIsTrusted) {
  // Wine's table of listening sockets names no owning process (always 0).
  if (under_wine()) GTEST_SKIP() << "Wine does not report the processes owning sockets";
  StandIn server("200");
  ASSERT_NE(server.port, 0);
  EXPECT_TRUE(confirm_listener_owner(server.child->id(), server.port));
  OwnListener own;
  ASSERT_NE(own.port, 0);
  auto foreign = confirm_listener_owner(server.child->id(), own.port);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().text().find("Another program (process id " + std::to_string(GetCurrentProcessId()) + ")"),
            std::string::npos)
      << foreign.error();
}

TEST(ListenerOwner, AListenerTheSystemNamesNoOwnerForIsTakenAsTheServers) {
  // Wine reports owner 0 for every socket: the server's answer still counts,
  // or the program never leaves its loading page there.
  if (!under_wine()) GTEST_SKIP() << "Windows names the owner of every listening socket";
  StandIn server("200");
  ASSERT_NE(server.port, 0);
  auto owned = confirm_listener_owner(server.child->id(), server.port);
  EXPECT_TRUE(owned) << owned.error();
}

}  // namespace
}  // namespace kelnir::sidecar
