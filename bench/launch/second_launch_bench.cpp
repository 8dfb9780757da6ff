// Second launch, exec to exit: the real program runs as the running
// instance (started first, under the display, in a private home and runtime
// folder, and taking every hand-over as it would a user's); then this
// program starts, in each round and in alternating order, the real program
// and the floor with a link argument and without a display, timing each
// from fork+exec to the reaped exit. The floor is
// plain_hand_over, a C program doing the same lock and socket hand-over and
// nothing else. Prints medians (p25–p75) and those of the per-round ratios,
// and whether any GTK, GDK or WebKit library was loaded by a second launch
// (from the dynamic linker's log).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kIdentifier = "example.kelnir.ostrel";

constexpr const char* kLink = "kelnir://open/session?id=1";

// Runs `argv` once and waits for its whole tree; its exit code, or -1.
int launch(const std::vector<const char*>& argv,
           const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& [k, v] : extra_env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Whatever else ended meanwhile, without waiting for the running instance.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<const char*> kProgram{KELNIR_PROGRAM, kLink};
const std::vector<const char*> kFloor{KELNIR_FLOOR, kIdentifier, kLink};

// Milliseconds from fork to the reaped exit of `argv`; exits on a failure.
double timed(const std::vector<const char*>& argv) {
  auto start = Clock::now();
  int code = launch(argv);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (code != 0) {
    std::fprintf(stderr, "%s ended with %d\n", argv[0], code);
    std::exit(1);
  }
  return ms;
}

// The real program as the running instance, under the display; its pid once
// its instance socket is there (the launcher makes it before the window),
// or 0.
pid_t start_running_instance(const fs::path& runtime) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(KELNIR_PROGRAM, KELNIR_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const fs::path socket = runtime / (std::string(kIdentifier) + ".sock");
  for (int i = 0; i < 2000 && !fs::exists(socket); ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    ::usleep(5000);
  }
  return fs::exists(socket) ? pid : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "the running instance needs a display: xvfb-run -a %s [rounds]\n", argv[0]);
    return 1;
  }
  const bench::SessionBus session_bus;
  bench::become_subreaper();
  char pattern[] = "/tmp/second-launch-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);

  const pid_t instance = start_running_instance(root / "runtime");
  if (instance == 0) {
    std::fprintf(stderr, "the program did not start as the running instance\n");
    return 1;
  }

  // Warm the page cache once, and look at what the dynamic linker loads.
  const fs::path linker_log = root / "ld";
  int code = launch(kProgram, {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", linker_log.string()}});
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

  (void)timed(kFloor);

  auto load_average = [] {
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
  };
  const std::string load_before = load_average();
  std::vector<double> program_ms, floor_ms;
  for (int i = 0; i < runs; ++i) {
    if (bench::contender_first(i)) {
      program_ms.push_back(timed(kProgram));
      floor_ms.push_back(timed(kFloor));
    } else {
      floor_ms.push_back(timed(kFloor));
      program_ms.push_back(timed(kProgram));
    }
  }
  std::printf(
      "second launch, exec to exit (%d interleaved rounds, no display); the running instance: the real "
      "program, its window open; load average %s before, %s after\n",
      runs, load_before.c_str(), load_average().c_str());
  std::printf("floor: plain_hand_over, C, the same lock and socket hand-over only\n");
  bench::print_pair("second launch", "ms", "program", program_ms, "floor", floor_ms);
  std::printf("  every hand-over answered \"ok\" by the running program (%d)\n", 2 * runs + 2);
  std::printf("  GTK/GDK/WebKit/X11 loaded by a second launch: %s\n", gui_loaded ? "YES" : "no");
  ::kill(instance, SIGTERM);
  bench::reap_all();
  fs::remove_all(root);
  return 0;
}
