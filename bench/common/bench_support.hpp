#pragma once
// What every benchmark here shares, so their figures can be compared:
// contenders run in the same round, order alternating, each round's ratio
// kept; medians and p25–p75 spreads of those ratios; memory summed over a
// whole process tree; and nothing of one round still running in the next.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

// Waits until this process has no child left (needs become_subreaper()).
inline void reap_all() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return;  // ECHILD: the tree is gone
  }
}

// `root` and all its descendants, from /proc's parent links.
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
