// The real program on the Next.js demo server bundle: a termination signal (session
// logout, `kill`) ends it with code 0 through its own stop path, so the local
// server does not outlive it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Processes whose command line or working folder mentions `needle` (the
// test's own folder). The Next.js server renames its process, so only its
// working folder, the bundle folder, tells it.
std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::string status = read_file(entry.path() / "status");
    if (status.find("State:\tZ") != std::string::npos) continue;  // already ended
    std::error_code ec;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", ec).string();
    if (cmdline.find(needle) != std::string::npos || cwd.find(needle) != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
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

class ProgramTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    home_ = fs::temp_directory_path() / ("kelnir-program-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(GetParam()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    for (pid_t pid : processes_mentioning(home_.string())) ::kill(pid, SIGKILL);
    fs::remove_all(home_);
  }

  pid_t start_program() {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home_.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      ::chdir(home_.c_str());
      ::execl(KELNIR_PROGRAM, KELNIR_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  fs::path home_;
};

TEST_P(ProgramTest, TerminationSignalStopsTheServerAndEndsWithZero) {
  const int signal_number = GetParam();
  pid_t program = start_program();
  ASSERT_GT(program, 0);

  // The local server runs from the bundle extracted under the test's home.
  const fs::path stdout_log = home_ / ".local/share/example.kelnir.ostrel/logs/sidecar-stdout.log";
  ASSERT_TRUE(wait_for([&] { return read_file(stdout_log).find("Ready in") != std::string::npos; },
                       std::chrono::seconds(60)))
      << "the local server did not start";
  ASSERT_FALSE(processes_mentioning((home_ / ".config").string()).empty());

  ::kill(program, signal_number);
  auto code = wait_exit(program, std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_for([&] { return processes_mentioning((home_ / ".config").string()).empty(); },
                       std::chrono::seconds(5)))
      << "the local server outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

class SecondLaunchTest : public ProgramTest {};

// A later launch without a display hands its link to the running program and
// ends with 0, loading no GTK, WebKit or X library, even while another client
// of the same user holds a connection open and sends a byte now and then.
TEST_P(SecondLaunchTest, HandsOverWithoutADisplayPastATricklingClient) {
  pid_t program = start_program();
  ASSERT_GT(program, 0);
  const fs::path socket_path = home_ / "runtime/example.kelnir.ostrel.sock";
  ASSERT_TRUE(wait_for([&] { return fs::exists(socket_path); }, std::chrono::seconds(60)));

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

}  // namespace
