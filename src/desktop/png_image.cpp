/*
 * Decodes PNG bytes into packed 8-bit RGBA with libpng's simplified API. decode_png checks the
 * signature, lets libpng read the header and refuses images that are too large. It then sizes the
 * pixel buffer for RGBA and reads the pixels into it, while PngImageReader releases libpng's state
 * on each return.
 */
#include "png_image.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cstring>
#include <string>

namespace kelnir {
namespace {

// Owns a libpng simplified-API image and frees it on every path.
class PngImageReader {
 public:
  PngImageReader() {
    // The simplified API needs a zeroed image with only the version set before reading starts.
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngImageReader() { png_image_free(&image_); }
  PngImageReader(const PngImageReader&) = delete;
  PngImageReader& operator=(const PngImageReader&) = delete;

  png_image& get() { return image_; }
  std::string message() const { return image_.message; }

 private:
  png_image image_;
};

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

shell::Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  // Input shorter than eight bytes, or not starting with kPngSignature, is refused before libpng
  // sees it.
  if (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return shell::fail("The image format could not be determined");
  }
  PngImageReader reader;
  if (png_image_begin_read_from_memory(&reader.get(), bytes.data(), bytes.size()) == 0) {
    return shell::fail(reader.message());
  }
  if (reader.get().width > max_side || reader.get().height > max_side) {
    return shell::fail(fmt::format("The image is {} x {} pixels, more than {} x {}", reader.get().width,
                                   reader.get().height, max_side, max_side));
  }
  // The output format must be set before PNG_IMAGE_SIZE, which depends on it: a 16 x 16 image
  // needs 16*16*4 = 1024 bytes.
  reader.get().format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = reader.get().width;
  image.height = reader.get().height;
  image.rgba.resize(PNG_IMAGE_SIZE(reader.get()));
  // A row stride of 0 asks for tightly packed rows; no background colour or colormap is passed.
  if (png_image_finish_read(&reader.get(), nullptr, image.rgba.data(), 0, nullptr) == 0) {
    return shell::fail(reader.message());
  }
  return image;
}

}  // namespace kelnir
