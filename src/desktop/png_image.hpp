#pragma once
// Decoding of PNG bytes into 8-bit RGBA pixels (tray icons).
#include <cstdint>
#include <span>
#include <vector>

#include "shell/result.hpp"

namespace kelnir {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Only PNG is accepted; the format is recognised from the first bytes. An
// image wider or taller than `max_side` is refused before its pixels are
// decoded (a 1.5 MB file can hold 20000 x 20000 of them).
shell::Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side = 4096);

}  // namespace kelnir
