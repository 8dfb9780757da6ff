#include <fmt/format.h>
#include <png.h>

#include "image.hpp"

namespace shell::detail {

Status check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("An image needs a width and a height of at least 1 pixel");
  if (width > kMaxImageBytes || height > kMaxImageBytes || width * height > kMaxImageBytes / 4)
    return fail(fmt::format("Image too large: {}x{} pixels, at most {} bytes of RGBA pixels are allowed", width,
                            height, kMaxImageBytes));
  return {};
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxEncodedImageBytes)
    return fail(fmt::format("Encoded image too large: {} bytes, at most {} are allowed", bytes.size(),
                            kMaxEncodedImageBytes));
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return fail("Unsupported image format: only PNG images can be decoded");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("Invalid PNG image: " + why);
  }
  // The header is read; refuse before any pixel memory is taken.
  if (auto fits = check_image_size(image.width, image.height); !fits) {
    png_image_free(&image);
    return fail(fits.error());
  }
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("Invalid PNG image: " + why);
  }
  return out;
}

}  // namespace shell::detail
