#pragma once
// Windows only: Winsock's start, once per process, before the first socket.

namespace shell {

// Whether Winsock 2.2 is ready; WSAGetLastError() says why not.
bool winsock_ready();

}  // namespace shell
