/*
 * Fills a buffer from the system-preferred random generator through BCryptGenRandom.
 */
#include "shell/os_random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include <fmt/format.h>

namespace shell {

// In chunks a ULONG can count.
Status fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Each call asks for at most 2^30 bytes, so the count always fits the ULONG that the API
    // takes.
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, std::size_t{1} << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A failing status is reported as 0x followed by eight hex digits.
    if (!BCRYPT_SUCCESS(status))
      return fail(fmt::format("BCryptGenRandom failed with status {:#010x}", static_cast<unsigned long>(status)));
    filled += chunk;
  }
  return {};
}

}  // namespace shell
