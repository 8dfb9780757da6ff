// The real program, as a user at a real window sees it (its own X server
// with a window manager, the pointer driven through xdotool), on a small
// server bundle: the stopped page's own move, minimise and close; a second
// launch bringing it forward; the server's logs of the run before kept; the
// program's own log; the same origin when 50872 is taken; a damaged
// config.json kept aside with the installation id stable over three starts;
// and no GTK assertion on the way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/poll_until.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  return test_support::poll_until(pred, limit, 50ms);
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_for(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

// A command's standard output (the tools run on the test's own display).
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

bool on_path(const std::string& program) { return !output_of("command -v " + program).empty(); }

pid_t spawn(const std::vector<std::string>& args) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Xvfb with openbox, for this test program alone.
class PrivateDisplay {
 public:
  bool start() {
    if (!on_path("Xvfb") || !on_path("openbox") || !on_path("xdotool") || !on_path("xprop")) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    wm_ = spawn({"openbox", "--sm-disable"});
    return wait_for(
        [] {
          return output_of("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
        },
        5s);
  }
  ~PrivateDisplay() {
    for (pid_t pid : {wm_, xvfb_})
      if (pid > 0) ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0);
  }

 private:
  pid_t xvfb_ = -1, wm_ = -1;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry_of(const std::string& window) {
  std::map<std::string, int> values;
  std::istringstream lines(output_of("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  if (!values.contains("WIDTH")) return std::nullopt;
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

void xdo(const std::string& args) {
  (void)std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(80ms);
}

bool hidden(const std::string& window) {
  return output_of("xprop -id " + window + " _NET_WM_STATE 2>/dev/null").find("_NET_WM_STATE_HIDDEN") !=
         std::string::npos;
}

// The program's server bundle: a health route and a login page; a server
// started while the file `crash-next` exists in the home ends with an error
// two seconds after it served the login page, after saying so on stderr.
constexpr const char* kServer = R"JS('use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const port = Number.parseInt(process.env.PORT || '50872', 10);
const crash = fs.existsSync(path.join(process.env.HOME, 'crash-next'));
http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/api/desktop-health') { res.writeHead(200); res.end('{"status":"ok"}'); return; }
  if (url.pathname === '/login') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><html><body><form><input name="username"></form></body></html>');
    if (crash) setTimeout(() => { console.error('the last words of the crashed server'); process.exit(3); }, 2000);
    return;
  }
  res.writeHead(404); res.end();
}).listen(port, '127.0.0.1', () => console.log(`listening on http://127.0.0.1:${port}`));
)JS";

class Recovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new PrivateDisplay;
    has_display_ = display_->start();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (!has_display_) GTEST_SKIP() << "needs Xvfb, openbox, xdotool and xprop";
    // Short: the instance socket's path lies under it.
    home_ = fs::temp_directory_path() / ("kr-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path bundle = home_ / "bundle-source";
    for (const char* folder : {"public", "node_modules/next", ".next/static/chunks", ".next/static/media"})
      fs::create_directories(bundle / folder);
    std::ofstream(bundle / "server.js") << kServer;
    fs::create_directories(home_ / "bin");
    const std::string pack = "tar czf '" + (home_ / "bin/standalone.tar.gz").string() + "' -C '" + bundle.string() +
                             "' server.js public node_modules .next";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    for (const auto& entry : fs::directory_iterator(fs::path(KELNIR_PROGRAM).parent_path()))
      if (entry.is_regular_file() && entry.path().filename() != "standalone.tar.gz")
        fs::copy_file(entry.path(), home_ / "bin" / entry.path().filename());
    program_ = home_ / "bin" / fs::path(KELNIR_PROGRAM).filename();
  }
  void TearDown() override {
    for (pid_t pid : started_) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    // What the program said is the first thing to read when it ends wrongly.
    if (HasFailure()) std::cerr << "program's output:\n" << read_file(home_ / "program.stderr") << '\n';
    // The servers of the test's runs work in its bundle folder.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      const auto cwd = fs::read_symlink(entry.path() / "cwd", ec).string();
      if (!ec && cwd.starts_with(home_.string())) ::kill(std::atoi(entry.path().filename().c_str()), SIGKILL);
    }
    fs::remove_all(home_);
  }

  pid_t start_program(const std::vector<std::string>& args = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::chdir(home_.c_str());
      std::FILE* out = std::freopen((home_ / "program.stderr").c_str(), "a", stderr);
      if (out) ::dup2(STDERR_FILENO, STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(program_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program_.c_str(), argv.data());
      ::_exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  fs::path logs() const { return home_ / ".local/share/example.kelnir.ostrel/logs"; }
  fs::path config_dir() const { return home_ / ".config/example.kelnir.ostrel"; }
  std::string program_log() const { return read_file(logs() / "kelnir-ostrel.log"); }
  // Whether the program's log holds `text` at or after byte `from`.
  bool logged(const std::string& text, std::size_t from = 0) const {
    return program_log().find(text, from) != std::string::npos;
  }

  // The program's window, once shown.
  std::string window() const {
    std::string id;
    wait_for(
        [&] {
          id = output_of("xdotool search --onlyvisible --name '^Kelnir Ostrel$' 2>/dev/null");
          if (const auto end = id.find('\n'); end != std::string::npos) id.resize(end);
          return !id.empty();
        },
        30s);
    return id;
  }

  // A started program that shows its login page, ended by a termination
  // signal; answers the port its server got.
  std::optional<int> run_once() {
    const std::size_t from = program_log().size();
    const pid_t program = start_program();
    std::optional<int> port;
    wait_for(
        [&] {
          static const std::regex ready(R"(Sidecar is ready on port (\d+))");
          std::smatch match;
          const std::string text = program_log().substr(std::min(from, program_log().size()));
          if (!std::regex_search(text, match, ready)) return false;
          port = std::stoi(match[1]);
          return true;
        },
        60s);
    ::kill(program, SIGTERM);
    EXPECT_EQ(wait_exit(program, 20s), 0);
    return port;
  }

  static inline PrivateDisplay* display_ = nullptr;
  static inline bool has_display_ = false;
  fs::path home_;
  fs::path program_;
  std::vector<pid_t> started_;
};

// The server ends after the login page: the stopped page, whose window can
// be moved, minimised (and brought back by a second launch) and closed with
// the mouse, the close ending the program with 0. The next start keeps what
// the crashed server said.
TEST_F(Recovery, StoppedPageHasAWayOutAndTheNextStartKeepsTheServersLastWords) {
  std::ofstream(home_ / "crash-next") << "1";
  const pid_t program = start_program();
  ASSERT_TRUE(wait_for([&] { return logged("Sidecar exited after navigation: "); }, 60s))
      << program_log() << read_file(home_ / "program.stderr");
  fs::remove(home_ / "crash-next");
  const std::string id = window();
  ASSERT_FALSE(id.empty());
  std::this_thread::sleep_for(1500ms);  // the stopped page and its strip are shown

  // Move: press on the strip's title and drag, as on a title bar.
  auto start = geometry_of(id);
  ASSERT_TRUE(start);
  const int grab_x = start->x + 200, grab_y = start->y + 16;
  xdo("mousemove " + std::to_string(grab_x) + " " + std::to_string(grab_y));
  xdo("mousedown 1");
  for (int step = 1; step <= 8; ++step)
    xdo("mousemove " + std::to_string(grab_x + 150 * step / 8) + " " + std::to_string(grab_y + 100 * step / 8));
  xdo("mouseup 1");
  std::optional<Geometry> moved;
  EXPECT_TRUE(wait_for(
      [&] {
        moved = geometry_of(id);
        return moved && std::abs(moved->x - start->x - 150) <= 3 && std::abs(moved->y - start->y - 100) <= 3;
      },
      5s))
      << "the window did not follow the strip: " << (moved ? std::to_string(moved->x - start->x) : "?");

  // Minimise: the strip's second button from the right.
  const auto now = geometry_of(id).value_or(*start);
  xdo("mousemove " + std::to_string(now.x + now.width - 60) + " " + std::to_string(now.y + 16));
  xdo("click 1");
  EXPECT_TRUE(wait_for([&] { return hidden(id); }, 5s)) << "the window was not minimised";

  // A second launch brings it forward.
  const pid_t second = start_program();
  EXPECT_EQ(wait_exit(second, 20s), 0);
  EXPECT_TRUE(wait_for([&] { return !hidden(id); }, 5s)) << "a second launch left the window minimised";

  // Close: the strip's last button ends the program as a close request does.
  const auto shown = geometry_of(id).value_or(now);
  xdo("mousemove " + std::to_string(shown.x + shown.width - 20) + " " + std::to_string(shown.y + 16));
  xdo("click 1");
  EXPECT_EQ(wait_exit(program, 20s), 0) << "the close button did not end the program";

  EXPECT_EQ(read_file(home_ / "program.stderr").find("CRITICAL"), std::string::npos)
      << read_file(home_ / "program.stderr");
  EXPECT_EQ(read_file(logs() / "sidecar-stderr.log"), "the last words of the crashed server\n");
  ASSERT_TRUE(run_once());
  EXPECT_EQ(read_file(logs() / "sidecar-stderr.previous.log"), "the last words of the crashed server\n");
  EXPECT_EQ(read_file(logs() / "sidecar-stderr.log"), "");
}

// The program's own log: every start's steps, the user's alone, and with
// KELNIR_LOG=debug more than without; nothing of the settings' values.
TEST_F(Recovery, ProgramLogsToAnOwnerOnlyFile) {
  fs::create_directories(config_dir());
  std::ofstream(config_dir() / "config.json") << R"({"api_url":"https://secret-host.example","client_id":"c1"})";
  ASSERT_TRUE(run_once());
  const std::string text = program_log();
  for (const char* line : {"INFO kelnir_ostrel_lib: Kelnir Ostrel 1.", "Spawning Node.js sidecar...",
                           "Sidecar spawned on port ", "Sidecar is ready on port ", "Kelnir Ostrel ends with code 0"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("secret-host"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((logs() / "kelnir-ostrel.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(home_ / "program.stderr").find("CRITICAL"), std::string::npos)
      << read_file(home_ / "program.stderr");
}

// 50872 taken by another program: every start gets the port of the start
// before, so the pages keep their origin (and their storage); a damaged
// config.json is kept aside once and the installation id made then stays.
TEST_F(Recovery, TakenPortKeepsTheOriginAndABadConfigKeepsItsIdOverThreeStarts) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(50872);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  fs::create_directories(config_dir());
  const std::string damaged = R"({"api_url":"http://ward-7.example","facility_id":"ward 7",)";
  std::ofstream(config_dir() / "config.json") << damaged;
  std::vector<int> ports;
  std::vector<std::string> ids;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    auto port = run_once();
    ASSERT_TRUE(port) << program_log() << read_file(home_ / "program.stderr");
    ports.push_back(*port);
    static const std::regex id_line(R"re("client_id": "([^"]+)")re");
    std::smatch match;
    const std::string config = read_file(config_dir() / "config.json");
    ASSERT_TRUE(std::regex_search(config, match, id_line)) << config;
    ids.push_back(match[1]);
  }
  ::close(holder);
  EXPECT_NE(ports[0], 50872);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
  EXPECT_EQ(ids[1], ids[0]);
  EXPECT_EQ(ids[2], ids[0]);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(config_dir()))
    if (entry.path().filename().string().starts_with("config.json.unreadable-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_NE(program_log().find("Kept unreadable config.json aside as " + aside[0].filename().string()),
            std::string::npos);
}

}  // namespace
