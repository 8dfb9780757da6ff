// One health request to the local server over a POSIX socket.
#include "sidecar/readiness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <fcntl.h>

#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

namespace {

// Splits the milliseconds into seconds and microseconds: 1500 ms gives {1, 500000}.
timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

UniqueFd connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Non-blocking, so that the connect can be bounded by the poll below.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the connect may finish at once; otherwise it is pending with EINPROGRESS.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd pfd{fd.get(), POLLOUT, 0};
    // Zero on timeout, -1 on error (an EINTR is not retried), and either ends the probe.
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return {};
    int error = 0;
    socklen_t length = sizeof error;
    // Once the socket is writable, SO_ERROR holds the outcome of the connect.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking again, so the SO_RCVTIMEO and SO_SNDTIMEO set by the caller bound send and recv.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a server that closed early from raising SIGPIPE in this process.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::optional<int> probe_sidecar_status(std::uint16_t port) {
  UniqueFd fd = connect_loopback(port, SIDECAR_PROBE_TIMEOUT_MS);
  if (!fd) return std::nullopt;
  timeval read_timeout = to_timeval(SIDECAR_PROBE_READ_TIMEOUT_MS);
  timeval write_timeout = to_timeval(SIDECAR_PROBE_TIMEOUT_MS);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
  if (!send_all(fd.get(), HEALTH_REQUEST)) return std::nullopt;

  char reply[HEALTH_PROBE_READ_BYTES];
  ssize_t got = 0;
  // A single read: whatever it brings, up to HEALTH_PROBE_READ_BYTES, is the reply; 0 bytes gives
  // an empty view.
  do {
    got = ::recv(fd.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return health_reply_status(std::string_view(reply, static_cast<std::size_t>(got)));
}

}  // namespace kelnir::sidecar
