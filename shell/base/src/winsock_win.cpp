#include "shell/winsock.hpp"

#include <winsock2.h>

namespace shell {

bool winsock_ready() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace shell
