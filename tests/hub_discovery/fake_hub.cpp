/*
 * A UDP test hub on asio. The constructor binds an IPv4 socket, reads back its port, arms a
 * receive and runs the io_context on its own thread. Each datagram is stored under the mutex and
 * requests_after waiters are woken. Every configured reply then goes back to the sender before the
 * next receive is armed. open_socket_count reads descriptor links on Linux and the handle count on
 * Windows.
 */
#include "fake_hub.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

namespace kelnir::hub_discovery::testing {

struct FakeHub::Io {
  asio::io_context context;
  asio::ip::udp::socket socket{context};
  asio::ip::udp::endpoint from;
  // 65536 bytes holds any UDP payload whole, so stored requests are never cut.
  std::vector<char> buffer = std::vector<char>(65536);
};

FakeHub::FakeHub(std::uint32_t address, std::uint16_t port, std::vector<std::string> replies)
    : io_(std::make_unique<Io>()), replies_(std::move(replies)) {
  std::error_code ec;
  io_->socket.open(asio::ip::udp::v4(), ec);
  if (!ec) io_->socket.bind({asio::ip::address_v4(address), port}, ec);
  if (ec) return;
  port_ = io_->socket.local_endpoint(ec).port();
  listening_ = !ec;
  if (!listening_) return;
  // Armed before the thread starts, so run() has pending work and does not return at once.
  receive_next();
  thread_ = std::thread([this] { io_->context.run(); });
}

FakeHub::~FakeHub() {
  // stop() makes run() return so the join can end; io_, and the socket with it, is destroyed only
  // after this body.
  io_->context.stop();
  if (thread_.joinable()) thread_.join();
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

void FakeHub::receive_next() {
  io_->socket.async_receive_from(asio::buffer(io_->buffer), io_->from, [this](std::error_code ec, std::size_t got) {
    // Aborted means the socket is going away, so the chain ends; other errors just re-arm below.
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      {
        std::scoped_lock lock(mutex_);
        requests_.emplace_back(io_->buffer.data(), got);
      }
      arrived_.notify_all();
      for (const auto& reply : replies_) io_->socket.send_to(asio::buffer(reply), io_->from, 0, ec);
    }
    receive_next();
  });
}

int open_socket_count() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
#else
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
#endif
}

}  // namespace kelnir::hub_discovery::testing
