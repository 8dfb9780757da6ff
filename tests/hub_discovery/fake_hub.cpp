#include "fake_hub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace kelnir::hub_discovery::testing {

FakeHub::FakeHub(std::uint32_t address, std::uint16_t port, std::vector<std::string> replies)
    : replies_(std::move(replies)) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  fd_ = fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(port);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    fd_ = -1;
    return;
  }
  port_ = ntohs(local.sin_port);
  listening_ = true;
  thread_ = std::thread([this] { serve(); });
}

FakeHub::~FakeHub() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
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
  const int fd = static_cast<int>(fd_);
  std::vector<char> buffer(65536);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) continue;
    {
      std::scoped_lock lock(mutex_);
      requests_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
    }
    arrived_.notify_all();
    for (const auto& reply : replies_)
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
  }
}

int open_socket_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

}  // namespace kelnir::hub_discovery::testing
