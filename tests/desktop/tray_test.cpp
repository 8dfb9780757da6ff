// The tray's menu and the program's own icon (what the entries do is tested
// with the whole start-up).
#include <gtest/gtest.h>

#include "tray.hpp"

namespace {

TEST(TrayMenu, EntriesIdsTextsAndOrder) {
  auto items = kelnir::tray_menu("1.0.37");
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].id, "version");
  EXPECT_EQ(items[0].text, "Kelnir Ostrel v1.0.37");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].id, "show");
  EXPECT_EQ(items[2].text, "Show Kelnir");
  EXPECT_EQ(items[3].id, "check-updates");
  EXPECT_EQ(items[3].text, "Check for Updates\xE2\x80\xA6");
  EXPECT_TRUE(items[4].separator);
  EXPECT_EQ(items[5].id, "quit");
  EXPECT_EQ(items[5].text, "Quit");
}

TEST(TrayMenu, FallbackIconIs32By32Rgba) {
  auto icon = kelnir::fallback_tray_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
}

}  // namespace
