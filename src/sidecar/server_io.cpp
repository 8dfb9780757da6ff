#include "sidecar/server_io.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kelnir::sidecar {

shell::Result<std::uint16_t> probe_loopback_port(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return shell::fail(os_error_text(errno));
  // As the server itself does, so a connection of an earlier run lingering
  // in TIME_WAIT does not count as a busy port.
  int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    return shell::fail("Failed to bind to a free port");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return shell::fail("Failed to get local address");
  return ntohs(bound.sin_port);
}

UniqueFd open_server_log(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) (void)::fchmod(fd.get(), 0600);  // a log of an earlier version keeps its mode through O_CREAT
  return fd;
}

}  // namespace kelnir::sidecar
