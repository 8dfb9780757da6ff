/*
 * Finds, on Linux through /proc, which sockets listen on a port for loopback connections and
 * whether a process descended from the server holds each of them. loopback_listeners reads the
 * kernel's IPv4 and IPv6 TCP tables and keeps the rows in listen state on the port with an
 * accepted local address, recording the socket inode and the user. process_tree maps every process
 * to its parent from /proc/<pid>/stat and walks that map from the root; holds_socket looks for an
 * inode among one process's descriptor links. confirm_listener_owner needs every listener held
 * somewhere in that tree. Each call reads /proc afresh, so results are a snapshot that processes
 * may already have left.
 */
#include "sidecar/listener_owner.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kelnir::sidecar {
namespace {

// A row's state column must equal this exactly, or the row is skipped.
constexpr std::string_view kListenState = "0A";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole text must parse: trailing characters, overflow or an empty string give nullopt; "C6B8"
// in base 16 gives 50872.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whitespace-separated fields of one line.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Leading separators are skipped and the line's own '\n' ends the last field; a blank line gives
  // no fields.
  while (at < line.size()) {
    at = line.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// The local address of a /proc/net/tcp{,6} line ("0100007F:C6B8") takes
// connections to 127.0.0.1 or to `localhost` when it is 127.0.0.1, ::1 (where
// `localhost` leads first), the any-address, or their IPv4-mapped IPv6
// forms. The kernel prints each 32-bit word in host order.
bool takes_loopback(std::string_view address_hex) {
  // The comparison is exact, letter case included, so the text must match these entries as
  // written.
  static constexpr std::string_view accepted[] = {
      "0100007F",
      "00000000",                          // 127.0.0.1, 0.0.0.0
      "00000000000000000000000000000000",  // ::
      "00000000000000000000000001000000",  // ::1
      "0000000000000000FFFF00000100007F",
      "0000000000000000FFFF000000000000",  // ::ffff:127.0.0.1, ::ffff:0.0.0.0
  };
  for (auto a : accepted) {
    if (address_hex == a) return true;
  }
  return false;
}

void read_listeners(const char* table, std::uint16_t port, std::vector<PortListener>& out) {
  // The 'e' mode opens the file close-on-exec (a glibc extension).
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(table, "re"));
  if (!file) return;
  char buffer[512];
  bool header = true;
  while (std::fgets(buffer, sizeof buffer, file.get())) {
    // The first line of the table is its column header.
    if (std::exchange(header, false)) continue;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    auto f = fields(buffer);
    // Per the layout above, f[1] is the local address, f[3] the state, f[7] the uid and f[9] the
    // inode.
    if (f.size() < 10 || f[3] != kListenState) continue;
    // The last ':' splits the address from the port, which is printed in hex.
    const auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    auto listen_port = parse_number<std::uint16_t>(f[1].substr(colon + 1), 16);
    if (!listen_port || *listen_port != port || !takes_loopback(f[1].substr(0, colon))) continue;
    auto uid = parse_number<uid_t>(f[7]);
    auto inode = parse_number<ino_t>(f[9]);
    // Rows whose uid or inode do not parse are dropped rather than guessed at.
    if (uid && inode) out.push_back(PortListener{*inode, *uid});
  }
}

// The parent of `pid` from /proc/<pid>/stat; the command name in parentheses
// may itself hold spaces and parentheses, so the fields start after the last ')'.
std::optional<pid_t> parent_of(pid_t pid) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "re"));
  if (!file) return std::nullopt;
  char buffer[1024];
  // One read of at most 1023 bytes, which leaves room for the fields up to the parent.
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file.get());
  std::string_view stat(buffer, n);
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto f = fields(stat.substr(close + 1));  // state ppid ...
  if (f.size() < 2) return std::nullopt;
  // After the ')' come the state and then the parent, so f[1] is the parent id.
  return parse_number<pid_t>(f[1]);
}

std::vector<pid_t> running_processes() {
  std::vector<pid_t> pids;
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    // Only numeric entries of /proc are processes; names such as "self" fail to parse and are
    // skipped.
    if (auto pid = parse_number<pid_t>(entry->d_name)) pids.push_back(*pid);
  }
  return pids;
}

bool holds_socket(pid_t pid, const std::set<ino_t>& inodes) {
  const std::string folder = fmt::format("/proc/{}/fd", pid);
  UniqueDir fds(::opendir(folder.c_str()));
  if (!fds) return false;
  char target[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = folder + "/" + entry->d_name;
    // readlink adds no terminator, so only the returned length is used.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view text(target, static_cast<std::size_t>(n));
    if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
    // Strips the eight characters of "socket:[" and the closing ']': "socket:[12345]" gives 12345.
    auto inode = parse_number<ino_t>(text.substr(8, text.size() - 9));
    if (inode && inodes.contains(*inode)) return true;
  }
  return false;
}

}  // namespace

std::vector<PortListener> loopback_listeners(std::uint16_t port) {
  std::vector<PortListener> out;
  // A port may have listeners in both tables; all of them are collected.
  read_listeners("/proc/net/tcp", port, out);
  read_listeners("/proc/net/tcp6", port, out);
  return out;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  // A process that ends between the listing and reading its stat is skipped, since parent_of then
  // finds no file.
  for (pid_t pid : running_processes()) {
    if (auto parent = parent_of(pid)) parents.emplace_back(pid, *parent);
  }
  std::vector<pid_t> tree;
  // Signal 0 only tests that the root exists; EPERM still means it exists, under another user.
  if (root > 0 && (::kill(root, 0) == 0 || errno == EPERM)) tree.push_back(root);
  if (tree.empty()) return tree;
  // Breadth first; pids only ever join once, so a cycle cannot loop.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[next] && std::find(tree.begin(), tree.end(), pid) == tree.end()) tree.push_back(pid);
    }
  }
  return tree;
}

shell::Status confirm_listener_owner(pid_t root, std::uint16_t port) {
  const auto listeners = loopback_listeners(port);
  // No listener at all fails too, so a server that has not bound yet does not pass.
  if (listeners.empty()) return shell::fail(fmt::format("Nothing listens on port {}.", port));
  const auto tree = process_tree(root);
  for (const auto& listener : listeners) {
    bool ours = false;
    for (pid_t pid : tree) {
      // A listener is the server's when any process of the tree holds its inode.
      if (holds_socket(pid, {listener.inode})) {
        ours = true;
        break;
      }
    }
    // The first listener held outside the tree fails the whole check, naming its user.
    if (!ours) {
      return shell::fail(fmt::format(
          "Another program (user id {}) holds port {}; its answers were ignored, since it is not the application "
          "server.",
          listener.uid, port));
    }
  }
  return {};
}

}  // namespace kelnir::sidecar
