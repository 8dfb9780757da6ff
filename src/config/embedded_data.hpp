#pragma once
// Data the build generates from src/config/frontend and src/config/icons:
// the loading pages Brotli-compressed, the hash sources of their inline
// scripts, and the decoded first image of icons/icon.ico.
#include <cstdint>
#include <span>
#include <string_view>

namespace kelnir::config {

struct EmbeddedPage {
  std::string_view path;                            // "/index.html"
  std::span<const std::uint8_t> brotli;             // compressed page bytes
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" per inline script
};

struct EmbeddedImage {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

std::span<const EmbeddedPage> embedded_pages();
EmbeddedImage embedded_default_window_icon();

}  // namespace kelnir::config
