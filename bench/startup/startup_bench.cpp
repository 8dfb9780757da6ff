// Start-up of the real program against a bare GTK+WebKitGTK window, run under
// a display. Each round starts, interleaved:
//   program      the real program, private home, as its own tests start it;
//   bare splash  a bare window loading the program's own loading page;
//   harness      the shell harness of bench_window loading its small page;
//   bare small   a bare window loading that same small page.
// Each is timed from fork+exec to its loading page's load-finished, reported
// by a preloaded probe (load_finished_probe) that then holds the UI thread
// while this program sums Pss and Private_Dirty from /proc/<pid>/smaps_rollup
// over every process of the started process tree (UI process, WebKit's web
// and network processes, and for the program anything it started by then).
// Prints medians and spreads of each contender and of each ratio.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/read_file.hpp"

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

namespace {

// /proc files of a process that just ended read as empty.
std::string read_file(const fs::path& path) { return shell::read_file_bytes(path).value_or(std::string()); }

// Every live process whose ancestry leads to `root`, root included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') continue;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (std::find(tree.begin(), tree.end(), ppid) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
  }
  return tree;
}

long rollup_field(const std::string& text, const char* field) {
  const auto at = text.find(std::string("\n") + field + ":");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(field) + 2);
}

struct TreeMemory {
  long pss_kib = 0;
  long private_dirty_kib = 0;
  std::map<std::string, long> pss_by_name;
};

TreeMemory measure_tree(pid_t root) {
  TreeMemory m;
  for (pid_t pid : process_tree(root)) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string rollup = read_file(proc / "smaps_rollup");
    std::string name = read_file(proc / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const long pss = rollup_field(rollup, "Pss");
    m.pss_kib += pss;
    m.private_dirty_kib += rollup_field(rollup, "Private_Dirty");
    m.pss_by_name[name] += pss;
  }
  return m;
}

struct Sample {
  double ms = 0;
  TreeMemory memory;
};

struct Contender {
  const char* name;
  std::vector<std::string> argv;
  bool is_program;
  std::vector<Sample> samples;
};

fs::path g_home;

void wait_gone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::optional<Sample> start_once(const Contender& c) {
  int report[2], hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return std::nullopt;
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    ::setenv("LD_PRELOAD", KELNIR_PROBE, 1);
    ::setenv("KELNIR_PROBE_REPORT_FD", std::to_string(report[1]).c_str(), 1);
    ::setenv("KELNIR_PROBE_HOLD_FD", std::to_string(hold[0]).c_str(), 1);
    if (c.is_program) {
      ::setenv("HOME", g_home.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (g_home / "runtime").c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      if (::chdir(g_home.c_str()) != 0) ::_exit(127);
    }
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(hold[0]);
  char byte = 0;
  const bool reported = ::read(report[0], &byte, 1) == 1;
  const auto t1 = Clock::now();
  std::optional<Sample> sample;
  if (reported) sample = Sample{std::chrono::duration<double, std::milli>(t1 - t0).count(), measure_tree(pid)};
  const auto tree = process_tree(pid);
  ::close(report[0]);
  ::close(hold[1]);
  // The program stops through its own path (and stops its server); the
  // bench_window children end by themselves once released.
  if (c.is_program) ::kill(pid, SIGTERM);
  wait_gone(pid, std::chrono::seconds(20));
  for (pid_t p : tree)
    if (p != pid) ::kill(p, SIGKILL);
  return sample;
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// "median (min–max, p25–p75)" of a series.
std::string spread(const std::vector<double>& values, const char* format) {
  const auto v = sorted(values);
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
  char f[128], out[256];
  std::snprintf(f, sizeof f, "median %s  p25 %s  p75 %s  min %s  max %s", format, format, format, format, format);
  std::snprintf(out, sizeof out, f, at(0.5), at(0.25), at(0.75), v.front(), v.back());
  return out;
}

void print_ratio(const char* title, const Contender& a, const Contender& b) {
  std::vector<double> time, pss, dirty;
  for (std::size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) {
    time.push_back(a.samples[i].ms / b.samples[i].ms);
    pss.push_back(static_cast<double>(a.samples[i].memory.pss_kib) / static_cast<double>(b.samples[i].memory.pss_kib));
    dirty.push_back(static_cast<double>(a.samples[i].memory.private_dirty_kib) /
                    static_cast<double>(b.samples[i].memory.private_dirty_kib));
  }
  if (time.empty()) return;
  std::printf("%s, per round:\n", title);
  std::printf("  time           %s\n", spread(time, "%.3f").c_str());
  std::printf("  tree Pss       %s\n", spread(pss, "%.3f").c_str());
  std::printf("  private dirty  %s\n", spread(dirty, "%.3f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs a display: xvfb-run -a %s [rounds]\n", argv[0]);
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char pattern[] = "/tmp/startup-bench-XXXXXX";
  g_home = ::mkdtemp(pattern);
  fs::create_directories(g_home / "runtime");
  fs::permissions(g_home / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  std::vector<Contender> contenders = {
      {"program", {KELNIR_PROGRAM}, true, {}},
      {"bare splash", {KELNIR_BENCH_WINDOW, "--child-bare", KELNIR_SPLASH}, false, {}},
      {"harness", {KELNIR_BENCH_WINDOW, "--child-shell"}, false, {}},
      {"bare small", {KELNIR_BENCH_WINDOW, "--child-bare"}, false, {}},
  };
  // One unmeasured round: the program unpacks its server bundle on its first
  // start, and every contender warms the page cache.
  for (auto& c : contenders) (void)start_once(c);
  for (int round = 0; round < rounds; ++round) {
    // Rotate the order, so drifting machine load hits every contender alike.
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      auto& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      auto s = start_once(c);
      if (!s) {
        std::fprintf(stderr, "%s: no load-finished in round %d\n", c.name, round);
        fs::remove_all(g_home);
        return 1;
      }
      c.samples.push_back(std::move(*s));
    }
  }

  std::printf("Exec to the loading page's load-finished, %d interleaved rounds; memory summed over the "
              "whole process tree at that moment (smaps_rollup)\n",
              rounds);
  for (const auto& c : contenders) {
    std::vector<double> ms, pss, dirty;
    std::map<std::string, std::vector<double>> by_name;
    for (const auto& s : c.samples) {
      ms.push_back(s.ms);
      pss.push_back(static_cast<double>(s.memory.pss_kib) / 1024.0);
      dirty.push_back(static_cast<double>(s.memory.private_dirty_kib) / 1024.0);
      for (const auto& [name, kib] : s.memory.pss_by_name) by_name[name].push_back(static_cast<double>(kib) / 1024.0);
    }
    std::printf("%s:\n  time ms        %s\n  tree Pss MiB   %s\n  private dirty  %s\n", c.name,
                spread(ms, "%.1f").c_str(), spread(pss, "%.1f").c_str(), spread(dirty, "%.1f").c_str());
    for (const auto& [name, values] : by_name)
      std::printf("    Pss %-16s median %.1f MiB (in %zu of %zu rounds)\n", name.c_str(), sorted(values)[values.size() / 2],
                  values.size(), c.samples.size());
  }
  print_ratio("program / bare splash", contenders[0], contenders[1]);
  print_ratio("harness / bare small", contenders[2], contenders[3]);
  fs::remove_all(g_home);
  return 0;
}
