#include "settings/random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace kelnir::settings {

const RandomSource& os_random_source() {
  static const RandomSource source = [](std::span<std::uint8_t> out) -> shell::Status {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return shell::fail(std::system_category().message(errno));
      }
      filled += static_cast<std::size_t>(got);
    }
    return {};
  };
  return source;
}

}  // namespace kelnir::settings
