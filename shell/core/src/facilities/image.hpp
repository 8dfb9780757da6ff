#pragma once
// An image a page made (image facility), also the icon of menu items and
// page-made tray icons: straight RGBA pixels, row by row.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

inline constexpr std::string_view kImageKind = "image";
// The most pixel bytes one image may hold (a 2048 x 2048 RGBA image).
inline constexpr std::size_t kMaxImageBytes = 16u << 20;
// The most pixel bytes of image reads answered at once.
inline constexpr std::size_t kMaxImageReadBytes = kMaxImageBytes;
// The most pixel bytes decoded at once, by every call together (200 decodes
// at once once took a gigabyte for a moment).
inline constexpr std::size_t kMaxDecodingBytes = 4 * kMaxImageBytes;
// The most bytes of an encoded image a page may hand over.
inline constexpr std::size_t kMaxEncodedImageBytes = 16u << 20;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

// Checks the size against kMaxImageBytes; Err with the refusal text.
Status check_image_size(std::uint64_t width, std::uint64_t height);
// PNG (any colour type and depth) to RGBA.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace shell::detail
