// Build-time generator for src/config: writes one C++ source holding the
// loading pages Brotli-compressed, the CSP hash source of every inline script
// of each page, and the RGBA pixels of the first image of the icon file.
//
//   embed_generator <out.cpp> <icon.ico> <page-path> <page-file> [<page-path> <page-file>]...
//
// Doing this in the build keeps the hashes and pixels from drifting from the
// files they are made of.
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = std::expected<T, std::string>;

Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<Bytes> brotli_compress(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(), input.data(),
                             &size, out.data()))
    return std::unexpected("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// The content of each inline script element: from after the '>' of the
// opening tag to before the '<' of the closing tag, exactly as written.
Result<std::vector<std::string>> inline_script_hashes(std::string_view page) {
  std::vector<std::string> hashes;
  std::size_t at = 0;
  while ((at = page.find("<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = page.find('>', at);
    if (tag_end == std::string_view::npos) return std::unexpected("unterminated <script> tag");
    const std::string_view tag = page.substr(at, tag_end - at);
    const std::size_t close = page.find("</script>", tag_end);
    if (close == std::string_view::npos) return std::unexpected("missing </script>");
    if (tag.find(" src=") == std::string_view::npos)
      hashes.push_back(sha256_source(page.substr(tag_end + 1, close - tag_end - 1)));
    at = close + 9;
  }
  return hashes;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

struct Image {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};

Result<Image> decode_png(const std::uint8_t* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size))
    return std::unexpected(std::string("PNG: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(std::string("PNG: ") + image.message);
  }
  return out;
}

// First image of an .ico file: either an embedded PNG or a 32-bit DIB
// (bottom-up BGRA rows followed by the AND mask, which 32-bit images ignore).
Result<Image> decode_first_ico_image(const Bytes& ico) {
  if (ico.size() < 22 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0)
    return std::unexpected("not an icon file");
  const std::uint32_t size = le32(ico, 6 + 8);
  const std::uint32_t offset = le32(ico, 6 + 12);
  if (offset > ico.size() || size > ico.size() - offset) return std::unexpected("icon entry outside the file");
  const std::uint8_t* data = ico.data() + offset;
  static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return decode_png(data, size);

  if (size < 40 || le32(ico, offset) != 40) return std::unexpected("icon image is not a DIB");
  const auto width = static_cast<std::int32_t>(le32(ico, offset + 4));
  const auto height = static_cast<std::int32_t>(le32(ico, offset + 8)) / 2;
  const std::uint16_t bits = le16(ico, offset + 14);
  if (bits != 32 || le32(ico, offset + 16) != 0 || width <= 0 || height <= 0 || width > 256 || height > 256)
    return std::unexpected("only uncompressed 32-bit icon images are supported");
  const std::size_t row = std::size_t(width) * 4;
  if (40 + row * std::size_t(height) > size) return std::unexpected("icon image truncated");
  Image out{std::uint32_t(width), std::uint32_t(height), Bytes(row * std::size_t(height))};
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data + 40 + row * std::size_t(height - 1 - y);
    std::uint8_t* dst = out.rgba.data() + row * std::size_t(y);
    for (std::int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return out;
}

void write_bytes(std::ostream& out, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 20 == 0 ? "\n   " : "") << ' ' << unsigned(bytes[i]) << ',';
  }
  out << '\n';
}

bool valid_path_literal(const std::string& text) {
  return !text.empty() && text.find_first_of("\"\\\n") == std::string::npos;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_generator: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0)
    return fail("usage: embed_generator <out.cpp> <icon.ico> (<page-path> <page-file>)...");
  if (sodium_init() < 0) return fail("libsodium failed to initialise");

  std::ostringstream out;
  out << "// Generated by the build from the loading pages and icon.ico; do not edit.\n"
         "#include \"embedded_data.hpp\"\n\n#include <array>\n\n"
         "namespace kelnir::config {\nnamespace {\n";

  std::ostringstream table;
  const int page_count = (argc - 3) / 2;
  for (int i = 0; i < page_count; ++i) {
    const std::string path = argv[3 + 2 * i];
    const std::string file = argv[4 + 2 * i];
    if (!valid_path_literal(path)) return fail("bad page path: " + path);
    auto page = read_file(file);
    if (!page) return fail(page.error());
    auto hashes = inline_script_hashes(std::string_view(reinterpret_cast<const char*>(page->data()), page->size()));
    if (!hashes) return fail(file + ": " + hashes.error());
    auto compressed = brotli_compress(*page);
    if (!compressed) return fail(file + ": " + compressed.error());

    out << "constexpr std::uint8_t page_" << i << "[] = {";
    write_bytes(out, *compressed);
    out << "};\n";
    out << "constexpr std::array<std::string_view, " << hashes->size() << "> page_" << i << "_hashes = {";
    for (const auto& h : *hashes) out << "\"" << h << "\", ";
    out << "};\n";
    table << "    EmbeddedPage{\"" << path << "\", page_" << i << ", page_" << i << "_hashes},\n";
  }

  auto ico = read_file(argv[2]);
  if (!ico) return fail(ico.error());
  auto icon = decode_first_ico_image(*ico);
  if (!icon) return fail(std::string(argv[2]) + ": " + icon.error());
  out << "constexpr std::uint8_t icon_rgba[] = {";
  write_bytes(out, icon->rgba);
  out << "};\n";
  out << "const std::array<EmbeddedPage, " << page_count << "> pages = {\n"
      << table.str() << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedPage> embedded_pages() { return pages; }\n\n"
      << "EmbeddedImage embedded_default_window_icon() {\n"
      << "  return {" << icon->width << ", " << icon->height << ", icon_rgba};\n}\n\n"
      << "}  // namespace kelnir::config\n";

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) return fail(std::string("cannot write ") + argv[1]);
  return 0;
}
