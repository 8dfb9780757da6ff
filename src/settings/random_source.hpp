#pragma once
// The operating system's cryptographic random source, behind a function type
// so that a caller can substitute one (a failing source in tests).
#include <cstdint>
#include <functional>
#include <span>

#include "shell/result.hpp"

namespace kelnir::settings {

// Fills the whole span or fails with the system's message.
using RandomSource = std::function<shell::Status(std::span<std::uint8_t>)>;

// shell::fill_os_random: getrandom(2) on Linux, BCryptGenRandom on Windows.
const RandomSource& os_random_source();

}  // namespace kelnir::settings
