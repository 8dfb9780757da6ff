// Winsock form of the port probe and UTF-16 log files.
#include "sidecar/server_io.hpp"

#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "shell/winsock.hpp"
#include "sidecar/owned_socket_win.hpp"

namespace kelnir::sidecar {

shell::Result<std::uint16_t> probe_loopback_port(std::uint16_t port) {
  if (!shell::winsock_ready()) return shell::fail("Failed to bind to a free port");
  OwnedSocket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return shell::fail("Failed to bind to a free port");
  // Windows lets a socket with SO_REUSEADDR take a port that another one
  // listens on; the exclusive form makes a held port count as busy.
  BOOL on = TRUE;
  (void)setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket.get(), 1) != 0)
    return shell::fail("Failed to bind to a free port");
  sockaddr_in bound{};
  int length = sizeof bound;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return shell::fail("Failed to get local address");
  return ntohs(bound.sin_port);
}

UniqueFd open_server_log(const std::filesystem::path& path) {
  // Not inherited as such: the process start hands the server a copy of
  // its own.
  return UniqueFd(
      ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
}

}  // namespace kelnir::sidecar
