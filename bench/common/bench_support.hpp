#pragma once
// What every benchmark here shares, so their figures can be compared:
// contenders run in the same round, order alternating, each round's ratio
// kept; medians and p25–p75 spreads of those ratios; memory summed over a
// whole process tree; and nothing of one round still running in the next.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Spread {
  double median = 0, p25 = 0, p75 = 0;
};

// Median and quartiles (nearest rank); zeros for no values.
inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.25), at(0.75)};
}

// Per-round ratios a[i] / b[i].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) out.push_back(a[i] / b[i]);
  return out;
}

// One line: both contenders' medians (p25–p75) and the median of the
// per-round ratios with its spread.
inline void print_pair(const std::string& what, const std::string& unit, const std::string& name_a,
                       const std::vector<double>& a, const std::string& name_b, const std::vector<double>& b) {
  const Spread sa = spread_of(a), sb = spread_of(b), r = spread_of(ratios(a, b));
  std::printf("%-28s %s %.2f %s (%.2f–%.2f)   %s %.2f %s (%.2f–%.2f)   ratio %.3f (%.3f–%.3f)  [%zu rounds]\n",
              what.c_str(), name_a.c_str(), sa.median, unit.c_str(), sa.p25, sa.p75, name_b.c_str(), sb.median,
              unit.c_str(), sb.p25, sb.p75, r.median, r.p25, r.p75, std::min(a.size(), b.size()));
}

// Orphaned descendants of this process come back to it, so the end of a
// whole tree can be waited for (web and network processes outlive their UI
// process for a moment).
inline void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// `root` and all its descendants, from /proc's parent links.
inline std::vector<pid_t> process_tree(pid_t root);

// Waits until this process has no child left (needs become_subreaper()).
// What is still there after `limit` (a daemon some contender started, which
// would otherwise hang the benchmark) is named on standard error and killed.
inline void reap_all(std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return;  // ECHILD: the tree is gone
    if (pid > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t left : process_tree(::getpid())) {
        if (left == ::getpid()) continue;
        std::ifstream comm("/proc/" + std::to_string(left) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "still running after the round, killed: %d %s\n", static_cast<int>(left), name.c_str());
        ::kill(left, SIGKILL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A session bus of the benchmark's own, as every desktop session has one.
// Without it GLib launches a bus daemon from inside the measured process
// (the tray and accessibility ask for the bus), which outlives the round and
// sits in no contender's tree. Make it before become_subreaper(), so the
// daemon is not this process's child; it ends with this object.
class SessionBus {
 public:
  SessionBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    const pid_t starter = ::fork();
    if (starter == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Two lines: the address, then the daemon's pid. The daemon keeps the
    // pipe open, so read no further.
    std::string text;
    char c;
    while (std::count(text.begin(), text.end(), '\n') < 2 && ::read(out[0], &c, 1) == 1) text += c;
    ::close(out[0]);
    if (starter > 0) ::waitpid(starter, nullptr, 0);
    std::istringstream lines(text);
    std::string address, pid;
    if (std::getline(lines, address) && std::getline(lines, pid) && !address.empty()) {
      daemon_ = static_cast<pid_t>(std::atol(pid.c_str()));
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    } else {
      std::fprintf(stderr, "could not start a session bus (dbus-daemon); GLib may start one in a contender\n");
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    if (daemon_ > 0) ::kill(daemon_, SIGTERM);
  }

 private:
  pid_t daemon_ = 0;
};

// `root` and all its live descendants, from /proc's parent links.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;  // ended, only not yet reaped
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

struct TreeMemory {
  double pss_mib = 0;
  double private_dirty_mib = 0;
  int processes = 0;
};

// Pss and private dirty memory of every process of the tree, from
// /proc/PID/smaps_rollup.
inline TreeMemory tree_memory(pid_t root) {
  TreeMemory total;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!rollup) continue;
    ++total.processes;
    std::string key;
    double kib = 0;
    std::string line;
    while (std::getline(rollup, line)) {
      std::istringstream fields(line);
      if (!(fields >> key >> kib)) continue;
      if (key == "Pss:") total.pss_mib += kib / 1024;
      if (key == "Private_Dirty:") total.private_dirty_mib += kib / 1024;
    }
  }
  return total;
}

// Round `round`'s order: contender first on even rounds, floor first on odd.
inline bool contender_first(int round) { return round % 2 == 0; }

}  // namespace bench
