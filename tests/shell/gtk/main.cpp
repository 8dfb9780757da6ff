// Test entry: isolates each test process. It gets a private temporary home
// (HOME, XDG folders) and, when Xvfb and openbox are installed, its own X
// server with a window manager, so maximise/minimise take effect and no two
// tests see each other's windows. The same executable doubles as the
// "second launch" of the single-instance tests (see second_launch_main).
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

int second_launch_main();    // single_instance_test.cpp
int deep_link_start_main();  // single_instance_test.cpp

namespace {

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    auto end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (::access((all.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& args) {
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test process ended by a crash or a sanitizer report skips its
    // destructors: its X server and window manager end with it all the same,
    // instead of living on and holding the test's output open.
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

bool wm_running() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                  &data) == Success &&
               n == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return found;
}

struct PrivateDisplay {
  pid_t xvfb = -1, wm = -1;
  ~PrivateDisplay() {
    if (wm > 0) ::kill(wm, SIGTERM), ::waitpid(wm, nullptr, 0);
    if (xvfb > 0) ::kill(xvfb, SIGTERM), ::waitpid(xvfb, nullptr, 0);
  }
  void start() {
    if (!on_path("Xvfb") || !on_path("openbox")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb = spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    wm = spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 300 && !wm_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (wm_running()) ::setenv("SHELL_TEST_WINDOW_MANAGER", "openbox", 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("SHELL_GTK_TEST_SECOND_LAUNCH")) return second_launch_main();
  if (std::getenv("SHELL_GTK_TEST_DEEP_LINK_START")) return deep_link_start_main();

  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;

  PrivateDisplay display;
  std::filesystem::path root;
  if (!listing) {
    char tmpl[] = "/tmp/shell-gtk-test-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* sub : {"home", "config", "data", "cache", "runtime"})
      std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    ::setenv("SHELL_TEST_ROOT", root.c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    display.start();
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
