// Winsock form of the discovery socket.
#include "hub_discovery/udp_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <fmt/format.h>

#include "shell/wide_text.hpp"
#include "shell/winsock.hpp"

namespace kelnir::hub_discovery {
namespace {

// Reads the thread's Winsock error code right after the failing call and turns it into the same
// "(os error N)" text that os_error_text gives every other failure.
std::string last_socket_error() { return os_error_text(WSAGetLastError()); }

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", shell::windows_error_text(static_cast<unsigned long>(code)), code);
}

// Closes only a held socket, then marks the object empty, so a second reset, or the destructor
// after a move, closes nothing twice.
void OwnedSocket::reset() {
  if (socket_ != kNone) closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNone;
}

shell::Result<UdpSocket> UdpSocket::bind_any() {
  // The Winsock readiness check comes before any socket call, because none of them work until
  // Winsock is started.
  if (!shell::winsock_ready()) return shell::fail(last_socket_error());
  // Not inherited by the children the program starts.
  const SOCKET raw = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return shell::fail(last_socket_error());
  // The raw socket is owned before bind is tried, so the early return on a bind failure still
  // closes it through OwnedSocket's destructor.
  UdpSocket socket(static_cast<std::uintptr_t>(raw));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free port.
  any.sin_port = 0;
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return shell::fail(last_socket_error());
  return socket;
}

shell::Status UdpSocket::enable_broadcast() {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket_.get()), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    return shell::fail(last_socket_error());
  return {};
}

shell::Status UdpSocket::send_to(std::string_view payload, Ipv4Endpoint to) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Ipv4Endpoint holds host byte order, so the address and the port are each converted to network
  // order here.
  target.sin_addr.s_addr = htonl(to.address);
  target.sin_port = htons(to.port);
  const int sent = ::sendto(static_cast<SOCKET>(socket_.get()), payload.data(), static_cast<int>(payload.size()), 0,
                            reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent == SOCKET_ERROR) return shell::fail(last_socket_error());
  return {};
}

shell::Status UdpSocket::set_receive_timeout(std::chrono::nanoseconds wait) {
  // Rounds up to whole microseconds, with 1 µs as the least: 1500 ns gives 2 µs, and 0 or a
  // negative wait gives 1 µs. Nothing reaches the socket here; receive passes this value to
  // select.
  receive_timeout_ = std::max(std::chrono::ceil<std::chrono::microseconds>(wait), std::chrono::microseconds(1));
  return {};
}

shell::Result<UdpSocket::Received> UdpSocket::receive(std::span<char> buffer) {
  const auto socket = static_cast<SOCKET>(socket_.get());
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  const auto micros = receive_timeout_.count();
  // Splits the wait into seconds and leftover microseconds, for example 2'500'000 µs gives {2,
  // 500000}.
  timeval wait{static_cast<long>(micros / 1'000'000), static_cast<long>(micros % 1'000'000)};
  // Winsock ignores select's first argument. The result is the number of ready sockets, 0 when the
  // wait ran out, or SOCKET_ERROR.
  const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEINTR) return Received{Received::Kind::interrupted, 0, false};
    return shell::fail(last_socket_error());
  }
  if (ready == 0) return Received{Received::Kind::timed_out, 0, false};
  // A single recv takes one whole datagram; `got` is its length when it fits the buffer.
  const int got = ::recv(socket, buffer.data(), static_cast<int>(buffer.size()), 0);
  if (got == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // Windows reports a datagram longer than the buffer as an error after
    // filling the buffer; a reset from an earlier send's ICMP answer is no
    // reply either.
    if (error == WSAEMSGSIZE) return Received{Received::Kind::datagram, buffer.size(), true};
    if (error == WSAECONNRESET) return Received{Received::Kind::interrupted, 0, false};
    if (error == WSAEINTR) return Received{Received::Kind::interrupted, 0, false};
    return shell::fail(os_error_text(error));
  }
  return Received{Received::Kind::datagram, static_cast<std::size_t>(got), false};
}

}  // namespace kelnir::hub_discovery
