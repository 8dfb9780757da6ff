/*
 * Answers one process-wide RandomSource that forwards each request to shell::fill_os_random.
 */
#include "settings/random_source.hpp"

#include "shell/os_random.hpp"

namespace kelnir::settings {

const RandomSource& os_random_source() {
  static const RandomSource source = [](std::span<std::uint8_t> out) { return shell::fill_os_random(out); };
  return source;
}

}  // namespace kelnir::settings
