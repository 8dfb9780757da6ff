/*
 * Thin POSIX wrappers around the discovery's IPv4 UDP socket. Each failure is reported through
 * os_error_text as the system's message followed by its errno.
 */
#include "hub_discovery/udp_socket.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelnir::hub_discovery {

// Trailing white space is trimmed from the message, and the errno is appended as "(os error N)".
std::string os_error_text(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static text instead of filling the buffer.
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && std::strchr(" \t\r\n", message.back()) != nullptr) message.pop_back();
  return fmt::format("{} (os error {})", message, code);
}

shell::Result<UdpSocket> UdpSocket::bind_any() {
  // SOCK_CLOEXEC keeps the descriptor out of processes the program starts.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return shell::fail(os_error_text(errno));
  UdpSocket socket(fd);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick the port that replies come back to.
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return shell::fail(os_error_text(errno));
  return socket;
}

shell::Status UdpSocket::enable_broadcast() {
  const int on = 1;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return shell::fail(os_error_text(errno));
  return {};
}

shell::Status UdpSocket::send_to(std::string_view payload, Ipv4Endpoint to) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(to.address);
  target.sin_port = htons(to.port);
  // Only EINTR is retried; any other send error fails at once.
  for (;;) {
    // MSG_NOSIGNAL keeps the send from raising SIGPIPE.
    const auto sent = ::sendto(fd_.get(), payload.data(), payload.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (sent >= 0) return {};
    if (errno != EINTR) return shell::fail(os_error_text(errno));
  }
}

shell::Status UdpSocket::set_receive_timeout(std::chrono::nanoseconds wait) {
  // Rounded up, with at least 1 µs, because a zero SO_RCVTIMEO means waiting forever. For example
  // 1500 ns gives 2 µs and 0 ns gives 1 µs.
  auto micros = std::chrono::ceil<std::chrono::microseconds>(wait).count();
  if (micros < 1) micros = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return shell::fail(os_error_text(errno));
  return {};
}

shell::Result<UdpSocket::Received> UdpSocket::receive(std::span<char> buffer) {
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &io;
  // msg_name stays null, so the sender's address is not recorded.
  message.msg_iovlen = 1;  // the sender's address is not needed
  const auto got = ::recvmsg(fd_.get(), &message, 0);
  if (got < 0) {
    // An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{Received::Kind::timed_out, 0, false};
    if (errno == EINTR) return Received{Received::Kind::interrupted, 0, false};
    return shell::fail(os_error_text(errno));
  }
  // MSG_TRUNC in msg_flags means the datagram was longer than the buffer; got is the number of
  // bytes actually stored.
  return Received{Received::Kind::datagram, static_cast<std::size_t>(got), (message.msg_flags & MSG_TRUNC) != 0};
}

}  // namespace kelnir::hub_discovery
