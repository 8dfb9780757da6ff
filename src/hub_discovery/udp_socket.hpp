#pragma once
// The few operations discovery needs of an IPv4 UDP socket, with the
// descriptor owned by the object: it is closed on every way out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/unique_fd.hpp"

namespace kelnir::hub_discovery {

// "<system message> (os error <code>)"
std::string os_error_text(int code);

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
};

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
  explicit UdpSocket(int fd) : fd_(fd) {}
  shell::UniqueFd fd_;
};

}  // namespace kelnir::hub_discovery
