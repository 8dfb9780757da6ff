// Winsock form of the fake hub.
#include "fake_hub.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kelnir::hub_discovery::testing {

FakeHub::FakeHub(std::uint32_t address, std::uint16_t port, std::vector<std::string> replies)
    : replies_(std::move(replies)) {
  WSADATA data{};
  // Winsock must be started before any socket call; on any early return here the hub stays not
  // listening and port_ stays 0.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return;
  // Stored before bind, so the destructor closes the socket even when bind or getsockname fails.
  fd_ = static_cast<std::intptr_t>(socket);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(port);
  int length = sizeof local;
  // getsockname reads back the port the system chose when `port` is 0; address and port are
  // converted between host and network byte order.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return;
  port_ = ntohs(local.sin_port);
  listening_ = true;
  thread_ = std::thread([this] { serve(); });
}

FakeHub::~FakeHub() {
  // serve sees stop_ within one 20 ms select wait, and the socket is closed only after the join,
  // so serve never reads from a closed socket.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ != -1) closesocket(static_cast<SOCKET>(fd_));
  WSACleanup();
}

std::vector<std::string> FakeHub::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeHub::requests_after(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [&] { return requests_.size() >= count; });
  return requests_;
}

void FakeHub::serve() {
  const auto socket = static_cast<SOCKET>(fd_);
  std::vector<char> buffer(65536);
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{0, 20'000};
    // Winsock ignores the first argument; a timeout or error loops back to check stop_ instead of
    // blocking in recvfrom.
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    sockaddr_in from{};
    int length = sizeof from;
    const int got = ::recvfrom(socket, buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (got == SOCKET_ERROR) continue;
    {
      std::scoped_lock lock(mutex_);
      requests_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
    }
    arrived_.notify_all();
    // Replies go to the address recvfrom filled in; send failures are not checked.
    for (const auto& reply : replies_)
      ::sendto(socket, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<const sockaddr*>(&from),
               length);
  }
}

// Counts every handle of the process, not only sockets, so callers can only compare counts taken
// before and after.
int open_socket_count() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

}  // namespace kelnir::hub_discovery::testing
