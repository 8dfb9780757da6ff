// Windows form of the port-owner check: the system's table of listening TCP
// sockets with their owning processes (GetExtendedTcpTable) and the process
// tree from a snapshot of the running processes.
#include "sidecar/listener_owner.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

#include "shell/log.hpp"

namespace kelnir::sidecar {
namespace {

// The table of one address family, grown until it fits.
std::vector<unsigned char> listener_table(ULONG family) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    table.resize(size + 4096);
  }
  return {};
}

// The processes listening on `port` that take connections to 127.0.0.1 or to
// `localhost`: bound to 127.0.0.1, to ::1 or to any address, over IPv4 or
// IPv6.
std::vector<DWORD> loopback_listener_owners(std::uint16_t port) {
  std::vector<DWORD> owners;
  const auto table4 = listener_table(AF_INET);
  if (!table4.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      const std::uint32_t address = ntohl(row.dwLocalAddr);
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
      if (address == INADDR_LOOPBACK || address == INADDR_ANY) owners.push_back(row.dwOwningPid);
    }
  }
  const auto table6 = listener_table(AF_INET6);
  if (!table6.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table6.data());
    static constexpr unsigned char any[16] = {};
    static constexpr unsigned char mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
      if (std::memcmp(row.ucLocalAddr, any, 16) == 0 || std::memcmp(row.ucLocalAddr, mapped_loopback, 16) == 0 ||
          std::memcmp(row.ucLocalAddr, loopback, 16) == 0)
        owners.push_back(row.dwOwningPid);
    }
  }
  return owners;
}

// When the process started; nullopt when it cannot be asked.
std::optional<ULONGLONG> creation_time(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<DWORD, DWORD>> parents;  // (pid, parent)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      parents.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    CloseHandle(snapshot);
  }
  std::vector<pid_t> tree;
  if (root <= 0 || !std::ranges::any_of(parents, [&](const auto& p) { return p.first == static_cast<DWORD>(root); }))
    return tree;
  tree.push_back(root);
  // Windows keeps a parent's id after the parent ends and may give it to a
  // new process: a child counts only when it started after its parent.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const auto parent_started = creation_time(static_cast<DWORD>(tree[next]));
    for (const auto& [pid, parent] : parents) {
      if (parent != static_cast<DWORD>(tree[next]) || pid == parent) continue;
      if (std::ranges::find(tree, static_cast<pid_t>(pid)) != tree.end()) continue;
      const auto started = creation_time(pid);
      if (!parent_started || !started || *started < *parent_started) continue;
      tree.push_back(static_cast<pid_t>(pid));
    }
  }
  return tree;
}

shell::Status confirm_listener_owner(pid_t root, std::uint16_t port) {
  const auto owners = loopback_listener_owners(port);
  if (owners.empty()) return shell::fail(fmt::format("Nothing listens on port {}.", port));
  // Windows names the owner of every listening socket; process id 0 owns
  // none, so 0 means the system does not say (Wine keeps every socket in its
  // server process and reports 0 for all). Such a listener cannot be told
  // apart, so only the named ones are checked.
  if (std::ranges::all_of(owners, [](DWORD owner) { return owner == 0; })) {
    shell::log::warn("kelnir_ostrel_lib",
                     "The system does not name the process listening on port {}; the server's answer is taken "
                     "without that check",
                     port);
    return {};
  }
  const auto tree = process_tree(root);
  for (const DWORD owner : owners) {
    if (owner == 0) continue;
    if (std::ranges::find(tree, static_cast<pid_t>(owner)) == tree.end()) {
      return shell::fail(fmt::format(
          "Another program (process id {}) holds port {}; its answers were ignored, since it is not the application "
          "server.",
          owner, port));
    }
  }
  return {};
}

}  // namespace kelnir::sidecar
