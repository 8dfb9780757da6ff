// Second launch, exec to exit: this program plays the running instance (it
// holds the program's instance lock in a private runtime folder and takes
// the hand-overs), then starts the real program with a link argument and
// without a display, again and again, timing each from fork+exec to the
// reaped exit. Prints median and spread, and whether any GTK, GDK or WebKit
// library was loaded by a second launch (from the dynamic linker's log).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "shell/single_instance_lock.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kIdentifier = "example.kelnir.ostrel";

// Runs the program once; its exit code, or -1.
int launch(const std::vector<std::pair<std::string, std::string>>& extra_env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& [k, v] : extra_env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(KELNIR_PROGRAM, KELNIR_PROGRAM, "kelnir://open/session?id=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char pattern[] = "/tmp/second-launch-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);

  auto acquired = shell::SingleInstanceLock::acquire_for(kIdentifier);
  if (!acquired || !std::holds_alternative<std::unique_ptr<shell::SingleInstanceLock>>(*acquired)) {
    std::fprintf(stderr, "could not take the instance lock\n");
    return 1;
  }
  auto& lock = std::get<std::unique_ptr<shell::SingleInstanceLock>>(*acquired);
  std::atomic<int> handed{0};
  lock->listen([&](shell::LaunchRequest) { ++handed; });

  // Warm the page cache once, and look at what the dynamic linker loads.
  const fs::path linker_log = root / "ld";
  int code = launch({{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", linker_log.string()}});
  bool gui_loaded = false;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.path().filename().string().starts_with("ld")) continue;
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    for (const char* name : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libX11"})
      gui_loaded = gui_loaded || text.str().find(name) != std::string::npos;
  }
  if (code != 0) {
    std::fprintf(stderr, "the second launch ended with %d\n", code);
    return 1;
  }

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    code = launch({});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (code != 0) std::fprintf(stderr, "run %d ended with %d\n", i, code);
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)]; };
  std::printf("second launch, exec to exit (%d runs, no display)\n", runs);
  std::printf("  median %.1f ms   min %.1f   p10 %.1f   p90 %.1f   max %.1f\n", at(0.5), ms.front(), at(0.1),
              at(0.9), ms.back());
  std::printf("  hand-overs received: %d of %d\n", handed.load(), runs + 1);
  std::printf("  GTK/GDK/WebKit/X11 loaded by a second launch: %s\n", gui_loaded ? "YES" : "no");
  lock->release();
  fs::remove_all(root);
  return 0;
}
