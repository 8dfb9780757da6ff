#pragma once
// The few operations discovery needs of an IPv4 UDP socket, with the
// descriptor owned by the object: it is closed on every way out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/result.hpp"
#include "shell/unique_fd.hpp"

namespace kelnir::hub_discovery {

// "<system message> (os error <code>)"
std::string os_error_text(int code);

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
};

#ifdef _WIN32
// Owns one Winsock socket (a SOCKET, kept as its integer so that the
// Winsock headers stay out of this header).
class OwnedSocket {
 public:
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
  explicit OwnedSocket(std::uintptr_t socket = kNone) : socket_(socket) {}
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNone)) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = std::exchange(other.socket_, kNone);
    }
    return *this;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() { reset(); }
  std::uintptr_t get() const { return socket_; }
  void reset();

 private:
  std::uintptr_t socket_;
};
#endif

class UdpSocket {
 public:
  // Bound to 0.0.0.0 on a port the system chooses. Error: the cause's text.
  static shell::Result<UdpSocket> bind_any();

  UdpSocket(UdpSocket&& other) noexcept = default;
  UdpSocket& operator=(UdpSocket&& other) noexcept = default;

  shell::Status enable_broadcast();
  shell::Status send_to(std::string_view payload, Ipv4Endpoint to);
  // Rounded up to the system's unit, so a positive wait never becomes the
  // zero that would mean "wait forever".
  shell::Status set_receive_timeout(std::chrono::nanoseconds wait);

  struct Received {
    enum class Kind { datagram, timed_out, interrupted } kind = Kind::timed_out;
    std::size_t size = 0;    // bytes placed in the buffer
    bool truncated = false;  // the datagram was longer than the buffer
  };
  shell::Result<Received> receive(std::span<char> buffer);

 private:
#ifdef _WIN32
  explicit UdpSocket(std::uintptr_t socket) : socket_(socket) {}
  OwnedSocket socket_;
  // Wine ignores SO_RCVTIMEO on a blocking receive: the wait is done with
  // select() for the time set here.
  std::chrono::microseconds receive_timeout_{0};
#else
  explicit UdpSocket(int fd) : fd_(fd) {}
  shell::UniqueFd fd_;
#endif
};

}  // namespace kelnir::hub_discovery
