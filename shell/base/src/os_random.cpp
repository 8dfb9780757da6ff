/*
 * Fills a buffer from the kernel random source with getrandom. It loops because one call may
 * return fewer bytes than asked, retries on EINTR and fails with the system message on any other
 * error; an empty span succeeds without a call.
 */
#include "shell/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace shell {

Status fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace shell
