#pragma once
// The operating system's cryptographic random source: getrandom(2) on
// Linux, BCryptGenRandom with the system-preferred generator on Windows.
#include <cstdint>
#include <span>

#include "shell/result.hpp"

namespace shell {

// Fills the whole span or fails with the system's message.
Status fill_os_random(std::span<std::uint8_t> out);

}  // namespace shell
