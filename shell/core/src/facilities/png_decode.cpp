#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <array>

#include "byte_budget.hpp"
#include "image.hpp"

namespace shell::detail {

Status check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("An image needs a width and a height of at least 1 pixel");
  if (width > kMaxImageBytes || height > kMaxImageBytes || width * height > kMaxImageBytes / 4)
    return fail(fmt::format("Image too large: {}x{} pixels, at most {} bytes of RGBA pixels are allowed", width, height,
                            kMaxImageBytes));
  return {};
}

namespace {

std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The bytes of the image's rows as the compressed stream holds them: each
// row is a filter byte and its packed samples; an interlaced image holds
// the rows of its seven passes.
std::uint64_t row_bytes(std::uint32_t width, std::uint32_t height, int depth, int colour_type, bool interlaced) {
  int channels = 1;
  if (colour_type == 2) channels = 3;
  if (colour_type == 4) channels = 2;
  if (colour_type == 6) channels = 4;
  auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * channels * depth + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  struct Pass {
    int x0, dx, y0, dy;
  };
  constexpr std::array<Pass, 7> passes{
      {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const auto& p : passes) {
    const std::uint64_t w = width > std::uint32_t(p.x0) ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const std::uint64_t h = height > std::uint32_t(p.y0) ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    total += rows(w, h);
  }
  return total;
}

struct Inflater {
  z_stream z{};
  bool ready = inflateInit(&z) == Z_OK;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// A small PNG can inflate to gigabytes of data past its rows, which the
// decoder would inflate to the end. Inflates the image data once into a
// scratch buffer and refuses a stream that goes on far beyond the rows;
// everything else (a malformed file too) is left to the decoder.
Status check_inflated_size(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  if (bytes.size() < at + 8 + 13 || std::string_view(reinterpret_cast<const char*>(&bytes[at + 4]), 4) != "IHDR")
    return {};
  const auto* ihdr = &bytes[at + 8];
  const auto rows = row_bytes(big_endian(ihdr), big_endian(ihdr + 4), ihdr[8], ihdr[9], ihdr[12] == 1);
  // Some slack for encoders that write a little too much; far beyond is refused.
  const std::uint64_t limit = rows + rows / 4 + (64u << 10);
  Inflater inflater;
  if (!inflater.ready) return {};
  std::array<std::uint8_t, 64u << 10> scratch{};
  std::uint64_t total = 0;
  while (at + 12 <= bytes.size()) {
    const std::uint64_t length = big_endian(&bytes[at]);
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (length > bytes.size() - at - 12) return {};
    if (type == "IEND") return {};
    if (type == "IDAT") {
      auto& z = inflater.z;
      z.next_in = const_cast<Bytef*>(&bytes[at + 8]);
      z.avail_in = static_cast<uInt>(length);
      while (z.avail_in > 0) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        total += scratch.size() - z.avail_out;
        if (total > limit)
          return fail(
              fmt::format("Invalid PNG image: its image data inflates beyond {} bytes, far past its rows of {} bytes",
                          limit, rows));
        if (status == Z_STREAM_END) return {};
        if (status != Z_OK) return {};
      }
    }
    at += 12 + length;
  }
  return {};
}

ByteBudget& images_being_decoded() {
  static ByteBudget budget(kMaxDecodingBytes);
  return budget;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxEncodedImageBytes)
    return fail(
        fmt::format("Encoded image too large: {} bytes, at most {} are allowed", bytes.size(), kMaxEncodedImageBytes));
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
  if (auto bounded = check_inflated_size(bytes); !bounded) {
    png_image_free(&image);
    return fail(bounded.error());
  }
  image.format = PNG_FORMAT_RGBA;
  // Held until the pixels are the page's (its resources have their own
  // bound): decodes running at once hold at most the budget between them.
  const auto decoding = images_being_decoded().enter(PNG_IMAGE_SIZE(image));
  if (!decoding) {
    png_image_free(&image);
    return fail(fmt::format(
        "Too many images decoding at once: at most {} bytes of pixels at a time; decode again once the earlier ones "
        "have answered",
        kMaxDecodingBytes));
  }
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("Invalid PNG image: " + why);
  }
  return out;
}

}  // namespace shell::detail
