#include "private_network.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelnir::hub_discovery::testing {
namespace {

bool entered = false;
// Holds a reason from the start, so the failure query reports "not private" before any attempt is
// made.
std::optional<std::string> failure = "the private network was never entered";

// Closes the socket on every early return of the functions below.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

namespace {

std::optional<std::string> try_enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return errno_text("cannot create a network namespace");
  // Set right after `unshare`, before the loopback is up; a later failure is still recorded in
  // `failure`.
  entered = true;
  Fd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (control.get() < 0) return errno_text("cannot open a control socket");
  ifreq request{};
  // Copying at most IFNAMSIZ-1 bytes into the zeroed request keeps the name zero-terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return errno_text("cannot read the loopback flags");
  // Reads the flags, then writes them back with IFF_UP added, so the other flags stay as they
  // were.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return errno_text("cannot bring the loopback up");
  if (!in_private_network()) return "the new namespace holds more than the loopback interface";
  return std::nullopt;
}
}  // namespace

std::optional<std::string> enter_private_network() {
  // Each call overwrites the recorded result.
  failure = try_enter_private_network();
  return failure;
}

std::optional<std::string> private_network_failure() { return failure; }

bool in_private_network() {
  if (!entered) return false;
  struct if_nameindex* interfaces = ::if_nameindex();
  if (interfaces == nullptr) return false;
  bool only_loopback = true;
  int count = 0;
  // The array from if_nameindex ends at an entry whose index is 0.
  for (auto* i = interfaces; i->if_index != 0; ++i) {
    ++count;
    if (std::strcmp(i->if_name, "lo") != 0) only_loopback = false;
  }
  ::if_freenameindex(interfaces);
  return only_loopback && count == 1;
}

bool set_broadcast_route(bool present) {
  if (!in_private_network()) return false;
  Fd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (control.get() < 0) return false;
  rtentry route{};
  auto set = [](sockaddr& field, std::uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    std::memcpy(&field, &in, sizeof in);
  };
  set(route.rt_dst, 0xFFFFFFFFu);
  set(route.rt_genmask, 0xFFFFFFFFu);
  set(route.rt_gateway, 0);
  route.rt_flags = RTF_UP | RTF_HOST;
  char device[] = "lo";
  route.rt_dev = device;
  if (::ioctl(control.get(), present ? SIOCADDRT : SIOCDELRT, &route) == 0) return true;
  // An existing route when adding (EEXIST), or a missing one when removing (ESRCH), also counts as
  // success.
  return present ? errno == EEXIST : errno == ESRCH;
}

}  // namespace kelnir::hub_discovery::testing
