#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "test_support.hpp"

namespace kelnir::config {
namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(b.at(at + i))); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// Reads the first image of icon.ico the long way round, as a 32-bit DIB
// stored bottom-up in BGRA, and returns it top-down in RGBA.
std::vector<std::uint8_t> first_ico_image_rgba(const std::string& ico) {
  EXPECT_GE(static_cast<unsigned char>(ico.at(6)), 1);  // width of the first entry
  const std::uint32_t offset = le32(ico, 6 + 12);
  EXPECT_EQ(le32(ico, offset), 40u) << "first image is not a DIB";
  const std::uint32_t width = le32(ico, offset + 4);
  const std::uint32_t height = le32(ico, offset + 8) / 2;
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 16u);
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = offset + 40 + ((height - 1 - y) * width + x) * 4;
      for (std::size_t channel : {2, 1, 0, 3}) rgba.push_back(static_cast<std::uint8_t>(ico.at(at + channel)));
    }
  }
  return rgba;
}

TEST(DefaultWindowIcon, IsTheFirstImageOfTheIconFile) {
  auto context = build_app_context({});
  ASSERT_TRUE(context) << context.error();
  const shell::Icon& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);

  const auto expected = first_ico_image_rgba(testing::read_file(testing::source_dir() / "icons/icon.ico"));
  ASSERT_EQ(expected.size(), 1024u);
  // The corners differ, so a flipped or mirrored decode cannot pass.
  ASSERT_NE(std::vector(expected.begin(), expected.begin() + 4), std::vector(expected.end() - 64, expected.end() - 60));
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.begin() + 4, expected.begin()))
      << "first pixel differs from the icon's top-left pixel";
  EXPECT_TRUE(std::ranges::equal(icon.rgba, expected));
}

}  // namespace
}  // namespace kelnir::config
