// Winsock form of the health request. Every wait is a select for the time
// left, never a socket timeout option: Wine ignores SO_RCVTIMEO.
#include "sidecar/readiness.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "shell/winsock.hpp"
#include "sidecar/owned_socket_win.hpp"

namespace kelnir::sidecar {

namespace {

enum class Ready { read, write };

// Whether the socket became ready (or failed, for a connect) within `wait`.
bool wait_until(SOCKET socket, Ready what, std::chrono::milliseconds wait) {
  // A failed non-blocking connect is reported by Winsock in the except set, so both sets are
  // watched.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  // Splits the milliseconds into seconds and microseconds: 250 ms gives {0, 250000}.
  timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
  // Winsock ignores the first argument; n is 0 on timeout and SOCKET_ERROR on failure, and neither
  // counts as ready.
  const int n =
      select(0, what == Ready::read ? &ready : nullptr, what == Ready::write ? &ready : nullptr, &failed, &timeout);
  return n > 0 && FD_ISSET(socket, &ready) && !FD_ISSET(socket, &failed);
}

OwnedSocket connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket from being inherited by processes started later.
  OwnedSocket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return socket;
  u_long nonblocking = 1;
  // The socket stays non-blocking for the whole probe: send and recv return WSAEWOULDBLOCK instead
  // of blocking, and every wait goes through wait_until.
  if (ioctlsocket(socket.get(), FIONBIO, &nonblocking) != 0) return OwnedSocket(INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Winsock reports a pending connect as WSAEWOULDBLOCK, not EINPROGRESS.
    if (WSAGetLastError() != WSAEWOULDBLOCK) return OwnedSocket(INVALID_SOCKET);
    if (!wait_until(socket.get(), Ready::write, timeout)) return OwnedSocket(INVALID_SOCKET);
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
      return OwnedSocket(INVALID_SOCKET);
  }
  return socket;
}

bool send_all(SOCKET socket, std::string_view data, std::chrono::milliseconds timeout) {
  // One deadline for all partial sends, so a slow drip of writes cannot stretch the probe.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!data.empty()) {
    const int sent = send(socket, data.data(), static_cast<int>(data.size()), 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    // A send of 0 bytes or one that would block falls through to a wait for writability; any other
    // error ends it.
    if (sent < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // duration_cast truncates, so under a millisecond left counts as none.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_until(socket, Ready::write, left)) return false;
  }
  return true;
}

}  // namespace

std::optional<int> probe_sidecar_status(std::uint16_t port) {
  if (!shell::winsock_ready()) return std::nullopt;
  OwnedSocket socket = connect_loopback(port, SIDECAR_PROBE_TIMEOUT_MS);
  if (!socket) return std::nullopt;
  if (!send_all(socket.get(), HEALTH_REQUEST, SIDECAR_PROBE_TIMEOUT_MS)) return std::nullopt;
  // One read, as on every platform: what the first read brings decides.
  if (!wait_until(socket.get(), Ready::read, SIDECAR_PROBE_READ_TIMEOUT_MS)) return std::nullopt;
  char reply[HEALTH_PROBE_READ_BYTES];
  // The wait above means this read should not block; 0 bytes gives an empty view, SOCKET_ERROR is
  // negative and fails.
  const int got = recv(socket.get(), reply, sizeof reply, 0);
  if (got < 0) return std::nullopt;
  return health_reply_status(std::string_view(reply, static_cast<std::size_t>(got)));
}

}  // namespace kelnir::sidecar
