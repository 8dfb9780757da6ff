#pragma once
// Who holds the server's port. The port is chosen and released before
// Node.js binds it, so another local user can bind it in between; a health
// answer on that port only counts when the listening socket belongs to the
// server process or one of its descendants.
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::sidecar {

#ifndef _WIN32
struct PortListener {
  ino_t inode = 0;  // the socket's inode, as "socket:[inode]" among a process's descriptors
  uid_t uid = 0;    // the user that opened it
};

// The TCP sockets listening on `port` that take connections to 127.0.0.1 or
// to `localhost`: bound to 127.0.0.1, to ::1 or to any address, over IPv4 or
// IPv6.
std::vector<PortListener> loopback_listeners(std::uint16_t port);
#endif

// `root` and every process descended from it that is still running.
std::vector<pid_t> process_tree(pid_t root);

// Succeeds when something listens on `port` and every such listener is held
// by `root` or one of its descendants. Otherwise the error says why, for the
// user ("Another program (user id 1001) holds port 50872; ..."; Windows names
// the process id).
shell::Status confirm_listener_owner(pid_t root, std::uint16_t port);

}  // namespace kelnir::sidecar
