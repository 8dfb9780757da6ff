#pragma once
// A small PNG whose image data inflates to far more bytes than its rows
// hold: the zlib stream repeats one self-contained segment of deflated
// zeros (each ends with a full flush, so none refers back to another).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace png_bomb {

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data,
                      std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const auto start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  put_u32(out, static_cast<std::uint32_t>(crc32(0, &out[start], static_cast<uInt>(out.size() - start))));
}

// A width x height RGBA PNG whose image data is `mebibytes` MiB of zeros.
inline std::vector<std::uint8_t> make(std::uint32_t width, std::uint32_t height, std::uint32_t mebibytes) {
  std::vector<std::uint8_t> zeros(1u << 20, 0);
  std::vector<std::uint8_t> first(deflateBound(nullptr, static_cast<uLong>(zeros.size())) + 64);
  std::array<std::uint8_t, 64> tail{};
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  z.next_in = zeros.data();
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = first.data();
  z.avail_out = static_cast<uInt>(first.size());
  deflate(&z, Z_FULL_FLUSH);
  first.resize(first.size() - z.avail_out);
  z.next_out = tail.data();
  z.avail_out = static_cast<uInt>(tail.size());
  deflate(&z, Z_FINISH);
  const std::size_t tail_size = tail.size() - z.avail_out;
  deflateEnd(&z);

  std::vector<std::uint8_t> stream(first.begin(), first.begin() + 2);  // the zlib header
  for (std::uint32_t i = 0; i < mebibytes; ++i) stream.insert(stream.end(), first.begin() + 2, first.end());
  stream.insert(stream.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail_size - 4));
  // Adler-32 of zeros: a stays 1, b grows by 1 a byte.
  const std::uint32_t b = static_cast<std::uint32_t>((std::uint64_t{mebibytes} << 20) % 65521);
  put_u32(stream, (b << 16) | 1);

  std::vector<std::uint8_t> png{137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
  put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t at = 0; at < stream.size(); at += 1u << 20)
    put_chunk(png, "IDAT", stream.data() + at, std::min<std::size_t>(1u << 20, stream.size() - at));
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace png_bomb
