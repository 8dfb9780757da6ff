// Start-up of the real program against a bare GTK+WebKitGTK window, run under
// a display. Two parts:
//
// Loading page. Each round starts, in alternating order:
//   program      the real program, private home, as its own tests start it;
//                its server is held by this benchmark: the `node` it finds
//                on PATH is server_stub, which never listens, so the program
//                stays on its loading page and no Node.js runs in its tree;
//   bare window  a bare GTK+WebKitGTK window (bare_window.c, linking those
//                two alone) loading the program's own loading page
//                (index.html, the page the program's window opens on): the
//                floor.
// Each is timed from fork+exec to its loading page's load-finished, reported
// by a preloaded probe (load_finished_probe) that then holds the UI thread
// while this program sums Pss and Private_Dirty from /proc/<pid>/smaps_rollup
// over every process of the started process tree (UI process, WebKit's web
// and network processes, and for the program anything it started by then).
// Every round counts. Prints medians and spreads of each contender and of
// the per-round ratios.
//
// Login page. The real program on the server bundle beside it, from exec to
// the login page's load-finished, with the milestones on the way: the loading
// page's load-finished, the fork of the server, the server's start and its
// listening socket (node_listen_probe.js, loaded through NODE_OPTIONS), the
// health probe that found it ready, the navigation and the login page's
// load-finished.
//
// The program's server takes a loopback port: run the bench in a network
// namespace of its own when other programs on the machine use that port
// (`unshare -n sh -c 'ip link set lo up; xvfb-run -a startup_bench'`).
#include <fcntl.h>
#include <time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

#include "../common/bench_support.hpp"
#include "shell/read_file.hpp"

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

namespace {

// /proc files of a process that just ended read as empty.
std::string read_file(const fs::path& path) { return shell::read_file_bytes(path).value_or(std::string()); }

long rollup_field(const std::string& text, const char* field) {
  const auto at = text.find(std::string("\n") + field + ":");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(field) + 2);
}

struct TreeMemory {
  long pss_kib = 0;
  long private_dirty_kib = 0;
  std::map<std::string, long> pss_by_name;
  std::map<std::string, long> dirty_by_name;
  std::map<std::string, double> cpu_ms_by_name;  // time on a CPU so far, every thread
  std::map<std::string, int> processes_by_name;
};

// Time every thread of the process spent on a CPU (schedstat's first field, ns).
double cpu_ms(const fs::path& proc) {
  double ms = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec))
    ms += std::atof(read_file(task.path() / "schedstat").c_str()) / 1e6;
  return ms;
}

TreeMemory measure_tree(pid_t root) {
  TreeMemory m;
  for (pid_t pid : bench::process_tree(root)) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string rollup = read_file(proc / "smaps_rollup");
    std::string name = read_file(proc / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const long pss = rollup_field(rollup, "Pss");
    m.pss_kib += pss;
    m.private_dirty_kib += rollup_field(rollup, "Private_Dirty");
    m.pss_by_name[name] += pss;
    m.dirty_by_name[name] += rollup_field(rollup, "Private_Dirty");
    m.cpu_ms_by_name[name] += cpu_ms(proc);
    ++m.processes_by_name[name];
  }
  return m;
}

// One line of the probes: "<event> <CLOCK_MONOTONIC ns> <detail>".
struct Event {
  std::string name;
  long long ns = 0;
  std::string detail;
};

std::vector<Event> parse_events(const std::string& text) {
  std::vector<Event> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    Event e;
    if (!(fields >> e.name >> e.ns)) continue;
    std::getline(fields >> std::ws, e.detail);
    events.push_back(std::move(e));
  }
  return events;
}

long long monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Sample {
  double ms = 0;
  TreeMemory memory;
  long long start_ns = 0;
  std::vector<Event> events;  // the UI process's and, for the login page, the server's

  // The first page never finished: another navigation came first.
  bool overtaken() const {
    for (const auto& e : events)
      if (e.name == "hold") return e.detail == "overtaken";
    return false;
  }
  // Exec to the first load asked of the web view (the window exists).
  double window_ms() const {
    for (const auto& e : events)
      if (e.name == "load-uri") return static_cast<double>(e.ns - start_ns) / 1e6;
    return -1;
  }
};

struct Contender {
  const char* name;
  std::vector<std::string> argv;
  bool is_program;
  std::vector<Sample> samples;
  const char* hold_prefix = nullptr;  // the load-finished to stop at; the first when null
  bool server_stub = false;           // the program's `node` is server_stub
};

fs::path g_home;

// Memory is read this long after the held load-finished, the UI thread
// working on meanwhile, so both trees have painted the page.
constexpr int kPaintDelayMs = 1000;

fs::path node_log() { return g_home / "node-probe.log"; }

void wait_gone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Reads the probe's lines until it holds the UI thread; false when the
// process ended (or closed the pipe) first.
bool read_until_hold(int fd, std::string& text) {
  char buf[4096];
  for (;;) {
    if (text.find("\nhold ") != std::string::npos || text.starts_with("hold ")) return true;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Sample> start_once(const Contender& c) {
  int report[2], hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return std::nullopt;
  fs::remove(node_log());
  const long long start_ns = monotonic_ns();
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    ::setenv("LD_PRELOAD", KELNIR_PROBE, 1);
    ::setenv("KELNIR_PROBE_REPORT_FD", std::to_string(report[1]).c_str(), 1);
    ::setenv("KELNIR_PROBE_HOLD_FD", std::to_string(hold[0]).c_str(), 1);
    if (c.hold_prefix != nullptr) ::setenv("KELNIR_PROBE_HOLD_PREFIX", c.hold_prefix, 1);
    ::setenv("KELNIR_PROBE_HOLD_DELAY_MS", std::to_string(kPaintDelayMs).c_str(), 1);
    ::setenv("NODE_OPTIONS", "--require " KELNIR_NODE_PROBE, 1);
    ::setenv("KELNIR_PROBE_NODE_LOG", node_log().c_str(), 1);
    if (c.is_program) {
      ::setenv("HOME", g_home.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (g_home / "runtime").c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
      if (c.server_stub) {
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (std::string(KELNIR_SERVER_STUB_DIR ":") + (path ? path : "/usr/bin:/bin")).c_str(), 1);
      }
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
  std::string text;
  const bool held = read_until_hold(report[0], text);
  const auto t1 = Clock::now();
  std::optional<Sample> sample;
  if (held) {
    sample = Sample{std::chrono::duration<double, std::milli>(t1 - t0).count(), measure_tree(pid), start_ns,
                    parse_events(text)};
    // Timed at the load-finished the probe held at, not at the hold, which
    // comes a fixed time later so that the page has painted.
    // Other events (the program's health probes) may come between the two.
    long long held_at = 0;
    for (const auto& e : sample->events) {
      if (e.name == "load-finished") held_at = e.ns;
      if (e.name == "hold") break;
    }
    if (held_at != 0) sample->ms = static_cast<double>(held_at - start_ns) / 1e6;
    for (auto& e : parse_events(read_file(node_log()))) sample->events.push_back(std::move(e));
  } else {
    std::fprintf(stderr, "%s ended before its page finished loading; it reported:\n%s", c.name, text.c_str());
  }
  const auto tree = bench::process_tree(pid);
  ::close(report[0]);
  ::close(hold[1]);
  // The program stops through its own path (and stops its server); the
  // bare window ends by itself once released.
  if (c.is_program) ::kill(pid, SIGTERM);
  wait_gone(pid, std::chrono::seconds(20));
  for (pid_t p : tree)
    if (p != pid) ::kill(p, SIGKILL);
  // Nothing of this start may run into the next one: the web and network
  // processes come back to this process (a subreaper) and are waited for.
  bench::reap_all();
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
  std::vector<double> time, pss, dirty, cpu;
  std::size_t overtaken = 0;
  auto tree_cpu = [](const Sample& s) {
    double total = 0;
    for (const auto& [name, ms] : s.memory.cpu_ms_by_name) total += ms;
    return total;
  };
  for (std::size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) {
    if (a.samples[i].overtaken() || b.samples[i].overtaken()) ++overtaken;
    time.push_back(a.samples[i].ms / b.samples[i].ms);
    cpu.push_back(tree_cpu(a.samples[i]) / tree_cpu(b.samples[i]));
    pss.push_back(static_cast<double>(a.samples[i].memory.pss_kib) / static_cast<double>(b.samples[i].memory.pss_kib));
    dirty.push_back(static_cast<double>(a.samples[i].memory.private_dirty_kib) /
                    static_cast<double>(b.samples[i].memory.private_dirty_kib));
  }
  if (time.empty()) return;
  std::printf("%s, per round (%zu rounds; in %zu a page was left before it finished, timed at that moment):\n", title,
              time.size(), overtaken);
  std::printf("  time           %s\n", spread(time, "%.3f").c_str());
  std::printf("  tree Pss       %s\n", spread(pss, "%.3f").c_str());
  std::printf("  private dirty  %s\n", spread(dirty, "%.3f").c_str());
  std::printf("  tree CPU       %s   (every thread of the tree, until the memory was read)\n",
              spread(cpu, "%.3f").c_str());
}

void print_contender(const Contender& c) {
  std::vector<double> ms, window, pss, dirty;
  struct PerName {
    std::vector<double> pss, dirty, cpu;
    int most = 0;
  };
  std::map<std::string, PerName> by_name;
  std::size_t overtaken = 0;
  for (const auto& s : c.samples) {
    overtaken += s.overtaken() ? 1 : 0;
    ms.push_back(s.ms);
    window.push_back(s.window_ms());
    pss.push_back(static_cast<double>(s.memory.pss_kib) / 1024.0);
    dirty.push_back(static_cast<double>(s.memory.private_dirty_kib) / 1024.0);
    for (const auto& [name, count] : s.memory.processes_by_name) {
      auto& n = by_name[name];
      n.pss.push_back(static_cast<double>(s.memory.pss_by_name.at(name)) / 1024.0);
      n.dirty.push_back(static_cast<double>(s.memory.dirty_by_name.at(name)) / 1024.0);
      n.cpu.push_back(s.memory.cpu_ms_by_name.at(name));
      n.most = std::max(n.most, count);
    }
  }
  std::printf("%s:\n  time ms        %s\n  window ms      %s\n  tree Pss MiB   %s\n  private dirty  %s\n", c.name,
              spread(ms, "%.1f").c_str(), spread(window, "%.1f").c_str(), spread(pss, "%.1f").c_str(),
              spread(dirty, "%.1f").c_str());
  if (overtaken > 0)
    std::printf(
        "  the page was left before it finished loading in %zu of %zu rounds (time and memory then at "
        "that moment)\n",
        overtaken, c.samples.size());
  auto median = [](const std::vector<double>& v) { return sorted(v)[v.size() / 2]; };
  for (const auto& [name, n] : by_name)
    std::printf(
        "    %-16s medians: Pss %6.1f MiB  private dirty %6.1f MiB  CPU %7.1f ms  (in %zu of %zu rounds, "
        "at most %d at once)\n",
        name.c_str(), median(n.pss), median(n.dirty), median(n.cpu), n.pss.size(), c.samples.size(), n.most);
}

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Runs one contender after another, the order rotating from round to round
// so drifting machine load hits every contender alike.
bool run_rounds(std::vector<Contender>& contenders, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      auto& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      auto s = start_once(c);
      if (!s) {
        std::fprintf(stderr, "%s: no load-finished in round %d\n", c.name, round);
        return false;
      }
      c.samples.push_back(std::move(*s));
    }
  }
  return true;
}

bool loading_page(int rounds) {
  std::vector<Contender> contenders = {
      {"program", {KELNIR_PROGRAM}, true, {}, nullptr, true},
      {"bare window", {KELNIR_BARE_WINDOW, KELNIR_LOADING_PAGE}, false, {}},
  };
  // One unmeasured round: the program unpacks its server bundle on its first
  // start, and both warm the page cache.
  for (auto& c : contenders) (void)start_once(c);
  const std::string load_before = load_average();
  if (!run_rounds(contenders, rounds)) return false;
  std::printf(
      "Exec to the loading page's load-finished, %d rounds in alternating order, no server in either "
      "tree; memory summed over the whole process tree %d ms later, once painted (smaps_rollup); load "
      "average %s before, %s after\n",
      rounds, kPaintDelayMs, load_before.c_str(), load_average().c_str());
  std::printf(
      "floor: a bare GTK+WebKitGTK window (linking those two alone) loading the same page from a custom scheme, "
      "nothing else\n");
  for (const auto& c : contenders) print_contender(c);
  print_ratio("program / bare window", contenders[0], contenders[1]);
  return true;
}

// Milestones of one start, in ms from exec; absent ones are negative.
struct LoginMilestones {
  double window = -1, first_load = -1, server_fork = -1, node_origin = -1, node_start = -1, listening = -1,
         ready_probe = -1, navigation = -1, login_loaded = -1;
  int probes = 0;
};

LoginMilestones milestones_of(const Sample& s) {
  LoginMilestones m;
  auto at = [&](long long ns) { return static_cast<double>(ns - s.start_ns) / 1e6; };
  std::string node_pid;
  long long node_origin_ns = 0, node_start_ns = 0;
  for (const auto& e : s.events) {
    if (e.name == "node-origin") node_origin_ns = e.ns, node_pid = e.detail;
    if (e.name == "node-start") node_start_ns = e.ns;
    if (e.name == "listening" && m.listening < 0) m.listening = at(e.ns);
  }
  if (node_origin_ns) m.node_origin = at(node_origin_ns);
  if (node_start_ns) m.node_start = at(node_start_ns);
  long long last_probe = 0;
  int load_uris = 0;
  for (const auto& e : s.events) {
    if (e.name == "load-finished" && m.first_load < 0 && load_uris < 2) m.first_load = at(e.ns);
    if (e.name == "fork" && e.detail == node_pid) m.server_fork = at(e.ns);
    if (e.name == "connect" && load_uris < 2) ++m.probes, last_probe = e.ns;
    if (e.name == "load-uri" && ++load_uris == 2) m.navigation = at(e.ns);
    if (e.name == "load-finished" && e.detail.starts_with("http://")) m.login_loaded = at(e.ns);
  }
  if (last_probe) m.ready_probe = at(last_probe);
  m.window = s.window_ms();
  return m;
}

void print_milestones(const Contender& c);

bool login_page(int rounds) {
  const std::string bundle = (g_home / ".config" / "example.kelnir.ostrel" / "standalone").string();
  std::vector<Contender> contenders = {
      {"program to login", {KELNIR_PROGRAM}, true, {}, "http://"},
      {"bare window + server", {KELNIR_BARE_WINDOW_SERVER, bundle, KELNIR_LOADING_PAGE}, false, {}, "http://"},
  };
  (void)start_once(contenders[0]);  // unpacks the bundle the floor runs too
  (void)start_once(contenders[1]);
  const std::string load_before = load_average();
  if (!run_rounds(contenders, rounds)) return false;
  std::printf(
      "\nExec to the login page's load-finished on the server bundle beside the program, %d rounds in "
      "alternating order; memory and CPU of the whole tree %d ms later; load average %s before, %s after\n",
      rounds, kPaintDelayMs, load_before.c_str(), load_average().c_str());
  std::printf(
      "floor: a bare GTK+WebKitGTK window that starts the same server (node server.js in the same bundle "
      "folder, same environment) right after gtk_init, opens the same loading page, asks the same health "
      "request every 250 ms and then loads the same login address\n");
  for (const auto& c : contenders) print_contender(c);
  print_ratio("program / bare window + server", contenders[0], contenders[1]);
  for (auto& c : contenders) {
    std::printf("\n%s milestones:\n", c.name);
    print_milestones(c);
  }
  return true;
}

void print_milestones(const Contender& c) {
  std::vector<LoginMilestones> all;
  for (const auto& s : c.samples) {
    all.push_back(milestones_of(s));
    if (std::getenv("KELNIR_BENCH_EVENTS") != nullptr)
      for (const auto& e : s.events)
        std::printf("    %8.1f ms  %-14s %s\n", static_cast<double>(e.ns - s.start_ns) / 1e6, e.name.c_str(),
                    e.detail.c_str());
  }
  struct Row {
    const char* what;
    double LoginMilestones::*from;
    double LoginMilestones::*to;
  };
  const Row rows[] = {
      {"exec -> window created (loading page asked)", nullptr, &LoginMilestones::window},
      {"exec -> loading page load-finished", nullptr, &LoginMilestones::first_load},
      {"exec -> server fork", nullptr, &LoginMilestones::server_fork},
      {"loading page loaded -> server fork", &LoginMilestones::first_load, &LoginMilestones::server_fork},
      {"server fork -> Node.js runs its first script", &LoginMilestones::server_fork, &LoginMilestones::node_start},
      {"Node.js first script -> listening", &LoginMilestones::node_start, &LoginMilestones::listening},
      {"listening -> health probe that found it ready", &LoginMilestones::listening, &LoginMilestones::ready_probe},
      {"that probe -> navigation", &LoginMilestones::ready_probe, &LoginMilestones::navigation},
      {"navigation -> login page load-finished", &LoginMilestones::navigation, &LoginMilestones::login_loaded},
      {"exec -> login page load-finished", nullptr, &LoginMilestones::login_loaded},
  };
  for (const auto& row : rows) {
    std::vector<double> values;
    for (const auto& m : all) {
      const double from = row.from ? m.*row.from : 0, to = m.*row.to;
      if (from >= 0 && to >= 0) values.push_back(to - from);
    }
    if (values.empty()) {
      std::printf("  %-48s not seen\n", row.what);
      continue;
    }
    std::printf("  %-48s %s ms\n", row.what, spread(values, "%6.1f").c_str());
  }
  std::vector<double> probes;
  for (const auto& m : all) probes.push_back(m.probes);
  std::printf("  %-48s %s\n", "health probes per start", spread(probes, "%.0f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs a display: xvfb-run -a %s [rounds] [loading|login]\n", argv[0]);
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const bench::SessionBus session_bus;
  bench::become_subreaper();
  const std::string only = argc > 2 ? argv[2] : "";
  char pattern[] = "/tmp/startup-bench-XXXXXX";
  g_home = ::mkdtemp(pattern);
  fs::create_directories(g_home / "runtime");
  fs::permissions(g_home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  bool ok = true;
  if (only.empty() || only == "loading") ok = loading_page(rounds);
  if (ok && (only.empty() || only == "login")) ok = login_page(rounds);
  fs::remove_all(g_home);
  return ok ? 0 : 1;
}
