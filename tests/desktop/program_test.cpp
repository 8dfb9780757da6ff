// The real program on the Next.js demo server bundle: the local server never
// outlives it, whatever ends it: a termination signal (session logout,
// `kill`) through its own stop path with code 0, a `kill -9` at any moment of
// start-up, or the page's process exit and restart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/poll_until.hpp"
#include "support/processes.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::poll_until;
using test_support::processes_mentioning;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Whether 127.0.0.1:`port` can be listened on, as the program finds out
// (connections of earlier servers lingering in TIME_WAIT do not hold it).
bool loopback_port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

class ProgramTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  // The folder goes with the fixture, once nothing that could still write into it runs.
  void TearDown() override {
    for (pid_t pid : processes_mentioning(home_.string(), test_support::Mention::anywhere)) ::kill(pid, SIGKILL);
    poll_until([&] { return processes_mentioning(home_.string(), test_support::Mention::anywhere).empty(); },
               std::chrono::seconds(10));
  }

  // `prepare` runs in the child just before the program starts.
  pid_t start_program(const fs::path& program = KELNIR_PROGRAM, const std::function<void()>& prepare = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      for (const auto& [name, value] : extra_environment_) ::setenv(name.c_str(), value.c_str(), 1);
      ::chdir(home_.c_str());
      if (prepare) prepare();
      // The program's own lines, for a failure's message.
      const int log = ::open((home_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // The local server, run from the bundle extracted under the test's home,
  // said it is ready.
  bool server_ready() const {
    const fs::path stdout_log = home_ / ".local/share/example.kelnir.ostrel/logs/sidecar-stdout.log";
    return poll_until([&] { return read_file(stdout_log).find("Ready in") != std::string::npos; },
                      std::chrono::seconds(60));
  }

  test_support::TempFolder home_folder_{"kelnir-program"};
  fs::path home_ = home_folder_.path();
  std::vector<std::pair<std::string, std::string>> extra_environment_;  // for the program only
};

TEST_P(ProgramTest, TerminationSignalStopsTheServerAndEndsWithZero) {
  const int signal_number = GetParam();
  pid_t program = start_program();
  ASSERT_GT(program, 0);

  ASSERT_TRUE(server_ready()) << "the local server did not start";
  ASSERT_FALSE(processes_mentioning((home_ / ".config").string()).empty());

  ::kill(program, signal_number);
  auto code = wait_exit(program, std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(
      poll_until([&] { return processes_mentioning((home_ / ".config").string()).empty(); }, std::chrono::seconds(5)))
      << "the local server outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

class FirstStart : public ProgramTest {};

// A first start under umask 000, with relative XDG values and the folders an
// earlier version left open to others: everything the program, its web view
// and its server write under the user's folders is the user's alone, and no
// relative XDG value is used (the working folder stays empty).
TEST_P(FirstStart, LeavesOwnerOnlyFilesAndIgnoresRelativeXdgValues) {
  const fs::path data = home_ / ".local/share/example.kelnir.ostrel";
  const fs::path config = home_ / ".config/example.kelnir.ostrel";
  const fs::path work = home_ / "work";
  for (const auto& folder : {data / "EBWebView", config, work}) fs::create_directories(folder);
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec;
  for (const auto& folder : {data, data / "EBWebView", config}) fs::permissions(folder, open);

  pid_t program = start_program(KELNIR_PROGRAM, [&] {
    ::umask(0);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::chdir(work.c_str());
  });
  ASSERT_GT(program, 0);
  ASSERT_TRUE(
      poll_until([&] { return read_file(data / "logs/sidecar-stdout.log").find("Ready in") != std::string::npos; },
                 std::chrono::seconds(60)))
      << "the local server did not start under the default folders";
  // The web view has loaded the server's page once its cache holds a record.
  auto cached = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data / "EBWebView" / "Cache", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) return true;
    return false;
  };
  EXPECT_TRUE(poll_until(cached, std::chrono::seconds(30))) << "the web view cached nothing";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(program, SIGTERM);
  ASSERT_TRUE(wait_exit(program, std::chrono::seconds(20)).has_value()) << "the program did not end";

  // The folders the test itself made above the program's are the user's.
  const std::vector<fs::path> users_own{home_ / ".local", home_ / ".local/share", home_ / ".config", home_ / "runtime",
                                        work};
  // The accessibility bus the session starts keeps its socket in a folder
  // of its own under the runtime folder: not the program's file.
  const fs::path accessibility_bus = home_ / "runtime/at-spi";
  std::vector<std::string> shared;
  for (auto it = fs::recursive_directory_iterator(home_); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
    if (S_ISLNK(info.st_mode) || std::find(users_own.begin(), users_own.end(), it->path()) != users_own.end()) continue;
    if (it->path() == accessibility_bus) {
      EXPECT_EQ(info.st_mode & 077, 0u) << "the accessibility bus's folder is open to others";
      it.disable_recursion_pending();
      continue;
    }
    if ((info.st_mode & 077) != 0) {
      std::ostringstream line;
      line << it->path().string() << " " << std::oct << (info.st_mode & 07777);
      shared.push_back(line.str());
    }
  }
  EXPECT_TRUE(shared.empty()) << shared.size() << " open to others, first: " << (shared.empty() ? "" : shared.front());
  EXPECT_TRUE(fs::is_empty(work)) << "a relative XDG value was used: " << fs::directory_iterator(work)->path();
}

INSTANTIATE_TEST_SUITE_P(Once, FirstStart, ::testing::Values(0));

class SecondLaunchTest : public ProgramTest {};

// A later launch without a display hands its link to the running program and
// ends with 0, loading no GTK, WebKit or X library, even while another client
// of the same user holds a connection open and sends a byte now and then.
TEST_P(SecondLaunchTest, HandsOverWithoutADisplayPastATricklingClient) {
  pid_t program = start_program();
  ASSERT_GT(program, 0);
  const fs::path socket_path = home_ / "runtime/example.kelnir.ostrel.sock";
  ASSERT_TRUE(poll_until([&] { return fs::exists(socket_path); }, std::chrono::seconds(60)));

  int trickler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::connect(trickler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(trickler, "{", 1, MSG_NOSIGNAL), 1);

  const fs::path linker_log = home_ / "ld";
  pid_t second = ::fork();
  if (second == 0) {
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LD_DEBUG", "libs", 1);
    ::setenv("LD_DEBUG_OUTPUT", linker_log.c_str(), 1);
    ::execl(KELNIR_PROGRAM, KELNIR_PROGRAM, "kelnir://open/session?id=7", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  (void)::send(trickler, "\"", 1, MSG_NOSIGNAL);
  auto code = wait_exit(second, std::chrono::seconds(20));
  ::close(trickler);
  ASSERT_TRUE(code.has_value()) << "the second launch did not end";
  EXPECT_EQ(*code, 0);

  std::string loaded;
  for (const auto& entry : fs::directory_iterator(home_))
    if (entry.path().filename().string().starts_with("ld.")) loaded += read_file(entry.path());
  ASSERT_FALSE(loaded.empty()) << "no dynamic linker log";
  for (const char* library : {"libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcore", "libX11"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << "a second launch loaded " << library;

  ::kill(program, SIGTERM);
  EXPECT_TRUE(wait_exit(program, std::chrono::seconds(20)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Once, SecondLaunchTest, ::testing::Values(0));

class StartUpLibraries : public ProgramTest {};

// The update transport and the TLS stack behind it load with the first update
// request, not with the program: up to its server's start (the first update
// check comes seconds after the login page) none of them is mapped.
TEST_P(StartUpLibraries, TheUpdateTransportWaitsForAnUpdateRequest) {
  pid_t program = start_program();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(server_ready()) << "the local server did not start";
  const std::string maps = read_file("/proc/" + std::to_string(program) + "/maps");
  ASSERT_NE(maps.find("libwebkit2gtk"), std::string::npos) << "not the running program's map";
  for (const char* library : {"libcurl", "libssl", "libgnutls", "libldap"})
    EXPECT_EQ(maps.find(library), std::string::npos) << "the program loaded " << library << " at start";

  ::kill(program, SIGTERM);
  EXPECT_TRUE(wait_exit(program, std::chrono::seconds(20)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Once, StartUpLibraries, ::testing::Values(0));

// The server's output of the current run (truncated at every server start).
std::string server_output(const fs::path& home) {
  return read_file(home / ".local/share/example.kelnir.ostrel/logs/sidecar-stdout.log");
}

class ProgramEnd : public ProgramTest {
 protected:
  // The local server: the only process whose command line names the
  // extracted bundle under the test's home.
  std::vector<pid_t> servers() const { return processes_mentioning((home_ / ".config").string()); }
  bool no_server_within(std::chrono::seconds limit) const {
    return poll_until([&] { return servers().empty(); }, limit);
  }
};

// A `kill -9` leaves the program no way to stop its server: the server must
// end by itself, at any moment of start-up, and the next start must work.
TEST_P(ProgramEnd, KillNineAtAnyMomentOfStartUpLeavesNoServer) {
  // How long a start takes until the server listens, to spread the kills
  // over it.
  auto started = std::chrono::steady_clock::now();
  pid_t program = start_program();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(
      poll_until([&] { return server_output(home_).find("Ready in") != std::string::npos; }, std::chrono::seconds(60)))
      << "the local server did not start";
  const auto start_up =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<long> moment(0, start_up.count() + 200);
  for (int round = 0; round < 20; ++round) {
    const auto wait = round == 0 ? start_up : std::chrono::milliseconds(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(wait.count()) + " ms");
    if (round > 0) {
      program = start_program();
      ASSERT_GT(program, 0);
      std::this_thread::sleep_for(wait);
    }
    ::kill(program, SIGKILL);
    ASSERT_EQ(wait_exit(program, std::chrono::seconds(20)), 128 + SIGKILL);
    EXPECT_TRUE(no_server_within(std::chrono::seconds(1))) << "the local server outlived the program";
    if (!servers().empty()) {
      for (pid_t pid : servers()) ::kill(pid, SIGKILL);
      no_server_within(std::chrono::seconds(5));
    }
  }

  // The next start gets its server up on the usual port and ends cleanly.
  // No server of the rounds is left to hold the port; a server that someone
  // else runs would send this start to another port.
  ASSERT_TRUE(poll_until([] { return loopback_port_free(50872); }, std::chrono::seconds(5)))
      << "port 50872 on 127.0.0.1 is held by another program; this test needs it (run it in a network "
         "namespace of its own, or end what holds it)";
  // An earlier round's log may already say "Ready in": wait for this run's.
  fs::remove(home_ / ".local/share/example.kelnir.ostrel/logs/sidecar-stdout.log");
  program = start_program();
  ASSERT_GT(program, 0);
  // The demo server says "Ready in" once it listens, after naming its address.
  EXPECT_TRUE(
      poll_until([&] { return server_output(home_).find("Ready in") != std::string::npos; }, std::chrono::seconds(60)))
      << server_output(home_) << read_file(home_ / "program.log");
  EXPECT_NE(server_output(home_).find("127.0.0.1:50872"), std::string::npos)
      << "the server is not on the usual port:\n"
      << server_output(home_) << read_file(home_ / "program.log");
  ::kill(program, SIGTERM);
  EXPECT_EQ(wait_exit(program, std::chrono::seconds(20)), 0);
  EXPECT_TRUE(no_server_within(std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Once, ProgramEnd, ::testing::Values(0));

// The program copied beside a server bundle whose login page asks, once, for
// the program's exit or restart through the page's process facility.
class PageDrivenEnd : public ProgramEnd {
 protected:
  void SetUp() override {
    ProgramEnd::SetUp();
    if (IsSkipped()) return;
    const fs::path bundle = home_ / "bundle-source";
    fs::create_directories(bundle / "public");
    // What the program checks an extracted bundle for.
    fs::create_directories(bundle / "node_modules/next");
    fs::create_directories(bundle / ".next/static/chunks");
    fs::create_directories(bundle / ".next/static/media");
    fs::create_directories(home_ / "bin");
    std::ofstream(bundle / "server.js") << kServer;
    std::ofstream(bundle / "public/login.html") << kLoginPage;
    const std::string pack = "tar czf '" + (home_ / "bin/standalone.tar.gz").string() + "' -C '" + bundle.string() +
                             "' server.js public node_modules .next";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    // The program and what it loads from beside itself, with the test's
    // bundle instead of the demo one.
    for (const auto& entry : fs::directory_iterator(fs::path(KELNIR_PROGRAM).parent_path()))
      if (entry.is_regular_file() && entry.path().filename() != "standalone.tar.gz")
        fs::copy_file(entry.path(), home_ / "bin" / entry.path().filename());
    program_path_ = home_ / "bin" / fs::path(KELNIR_PROGRAM).filename();
  }

  // The page's one request: "exit" or "restart"; later loads ask nothing.
  void ask_page_for(const std::string& action) { std::ofstream(home_ / "page-action") << action; }

  // Instances of the copied program (the restarted one is not our child).
  std::vector<pid_t> instances() const {
    std::vector<pid_t> found;
    for (pid_t pid : processes_mentioning(program_path_.string()))
      if (read_file("/proc/" + std::to_string(pid) + "/cmdline").starts_with(program_path_.string()))
        found.push_back(pid);
    return found;
  }

  static constexpr const char* kServer = R"JS('use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const port = Number.parseInt(process.env.PORT || '50872', 10);
const actionFile = path.join(process.env.HOME, 'page-action');
const runFile = path.join(process.env.HOME, 'server-runs');
let run = 1;
try { run = Number.parseInt(fs.readFileSync(runFile, 'utf8'), 10) + 1; } catch (e) {}
fs.writeFileSync(runFile, String(run));
const page = fs.readFileSync(path.join(__dirname, 'public', 'login.html'));
http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/api/desktop-health') { res.writeHead(200); res.end('{"status":"ok"}'); return; }
  if (url.pathname === '/login') { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(page); return; }
  if (url.pathname === '/report') {
    fs.appendFileSync(path.join(process.env.HOME, 'page-reports'), decodeURIComponent(url.search.slice(1)) + '\n');
    res.writeHead(200); res.end();
    return;
  }
  if (url.pathname === '/action') {
    let action = '';
    try { action = fs.readFileSync(actionFile, 'utf8'); fs.unlinkSync(actionFile); } catch (e) {}
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(action);
    return;
  }
  res.writeHead(404); res.end();
}).listen(port, '127.0.0.1', () => console.log(`run ${run} listening on http://127.0.0.1:${port}`));
)JS";
  static constexpr const char* kLoginPage = R"HTML(<!DOCTYPE html>
<html><body><p>Username or Email</p><script>
const report = (what) => fetch('/report?' + encodeURIComponent(what));
fetch('/action').then((r) => r.text()).then(async (action) => {
  const k = window.__KELNIR__;
  if (action === 'exit') k.invoke('process:exit', { code: 0 });
  if (action === 'restart') k.invoke('process:restart', {});
  // A printing call that waits on the printing system, then the version.
  if (action.startsWith('stuck-')) {
    const printing = action.includes('-list') ? k.invoke('list_printers', {})
        : k.invoke('print_receipt', { payload: { content: 'receipt', printer_name: 'Front' } });
    printing.then((a) => report('printing answered ' + JSON.stringify(a)), (e) => report('printing failed ' + e));
    await new Promise((done) => setTimeout(done, 500));
    report('version ' + await k.invoke('get_app_version', {}));
    if (action.endsWith('-close')) {
      await new Promise((done) => setTimeout(done, 500));
      await report('closing');
      k.invoke('close_window', {});
    }
  }
});
</script></body></html>
)HTML";

  fs::path program_path_;
};

TEST_P(PageDrivenEnd, ExitFromThePageStopsTheServerFirst) {
  ask_page_for("exit");
  pid_t program = start_program(program_path_);
  ASSERT_GT(program, 0);
  auto code = wait_exit(program, std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "the page's exit did not end the program: " << server_output(home_);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(servers().empty()) << "the local server outlived the program";
}

TEST_P(PageDrivenEnd, RestartFromThePageFindsThePortFree) {
  ask_page_for("restart");
  pid_t program = start_program(program_path_);
  ASSERT_GT(program, 0);
  auto code = wait_exit(program, std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "the page's restart did not end the program";
  EXPECT_EQ(*code, 0);
  // The new instance starts its own server on the usual port, so the old
  // one was gone before it looked.
  EXPECT_TRUE(poll_until(
      [&] { return server_output(home_).find("run 2 listening on http://127.0.0.1:50872") != std::string::npos; },
      std::chrono::seconds(60)))
      << server_output(home_);
  EXPECT_EQ(servers().size(), 1u);
  const auto restarted = instances();
  ASSERT_EQ(restarted.size(), 1u);
  ::kill(restarted[0], SIGTERM);
  EXPECT_TRUE(poll_until([&] { return instances().empty() && servers().empty(); }, std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(Once, PageDrivenEnd, ::testing::Values(0));

// The page's printing call waits on a printing system that takes the
// connection and never answers (stand-in CUPS tools talking to a silent
// loopback socket, as the real ones talk to CUPS_SERVER): the page's other
// commands are answered meanwhile, and a termination signal or the window's
// close ends the program, its server and the waiting tools at once.
class StuckPrinting : public PageDrivenEnd {
 protected:
  void SetUp() override {
    PageDrivenEnd::SetUp();
    if (IsSkipped()) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const fs::path tools = home_ / "cups-tools";
    fs::create_directories(tools);
    for (const char* tool : {"lpstat", "lp"}) {
      std::ofstream(tools / tool) << "#!/bin/bash\n"
                                     "exec 3<>\"/dev/tcp/${CUPS_SERVER%:*}/${CUPS_SERVER#*:}\" || exit 9\n"
                                     "printf 'POST / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n' >&3\n"
                                     "cat <&3 >/dev/null\n";
      fs::permissions(tools / tool, fs::perms::owner_all);
    }
    extra_environment_ = {
        {"CUPS_SERVER", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
        {"PATH", tools.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    PageDrivenEnd::TearDown();
  }

  std::string reports() const { return read_file(home_ / "page-reports"); }
  std::vector<pid_t> tools() const { return processes_mentioning((home_ / "cups-tools").string()); }

  int listener_ = -1;
};

TEST_P(StuckPrinting, OtherCommandsAnswerAndTheProgramEndsAtOnce) {
  const std::string actions[] = {"stuck-list", "stuck-print", "stuck-list-close", "stuck-print-close"};
  // (The list's own answer, once the printing system's time is up: below.)
  for (const auto& action : actions) {
    SCOPED_TRACE(action);
    const bool by_signal = !action.ends_with("-close");
    fs::remove(home_ / "page-reports");
    ask_page_for(action);
    pid_t program = start_program(program_path_);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(poll_until([&] { return reports().find("version") != std::string::npos; }, std::chrono::seconds(60)))
        << "no version while printing waited: " << reports() << read_file(home_ / "program.log");
    EXPECT_NE(reports().find("version 1."), std::string::npos) << reports();
    EXPECT_EQ(reports().find("printing"), std::string::npos) << "the printing system never answered: " << reports();
    EXPECT_FALSE(tools().empty()) << "no printing tool waits";

    if (by_signal) {
      ::kill(program, SIGTERM);
    } else {
      ASSERT_TRUE(poll_until([&] { return reports().find("closing") != std::string::npos; }, std::chrono::seconds(10)));
    }
    const auto asked = std::chrono::steady_clock::now();
    auto code = wait_exit(program, std::chrono::seconds(20));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    // Well under a second on an idle machine; the bound leaves room for a
    // loaded one. A waiting tool that kept the runtime's end waiting shows
    // below as a tool that outlived the program.
    EXPECT_LT(took.count(), 5000) << "the program took " << took.count() << " ms to end";
    std::printf("%s: ended %lld ms after the %s\n", action.c_str(), static_cast<long long>(took.count()),
                by_signal ? "signal" : "close");
    EXPECT_TRUE(no_server_within(std::chrono::seconds(2))) << "the local server outlived the program";
    EXPECT_TRUE(poll_until([&] { return tools().empty(); }, std::chrono::seconds(2)))
        << "a printing tool outlived the program";
    for (pid_t pid : tools()) ::kill(pid, SIGKILL);
  }
}

// A printing system that never answers: the printer list, once the
// printing system's time is up, answers no printers rather than an error.
TEST_P(StuckPrinting, ListOfASilentPrintingSystemIsEmpty) {
  ask_page_for("stuck-list");
  pid_t program = start_program(program_path_);
  ASSERT_GT(program, 0);
  EXPECT_TRUE(poll_until([&] { return reports().find("printing") != std::string::npos; }, std::chrono::seconds(60)))
      << reports() << read_file(home_ / "program.log");
  EXPECT_NE(reports().find("printing answered []"), std::string::npos) << reports();
  ::kill(program, SIGTERM);
  EXPECT_TRUE(wait_exit(program, std::chrono::seconds(20)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Once, StuckPrinting, ::testing::Values(0));

}  // namespace
