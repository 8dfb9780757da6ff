// The tray on the headless back end: its menu, its icon and what its entries
// do. Also under Wine: the model is the same on every system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/sidecar_state.hpp"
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

// The program's tray as the setup hook builds it, then the user's clicks.
TEST(Tray, ShowFocusesMainAndQuitEndsWithZero) {
  auto backend = std::make_shared<shell::headless::HeadlessBackend>();
  shell::AppContext context;
  context.identity.identifier = "example.kelnir.ostrel";
  context.identity.version = "1.0.37";
  shell::AppBuilder builder;
  builder.backend(shell::headless::shared_backend(backend))
      .manage(std::make_shared<kelnir::SidecarState>())
      .setup([](shell::AppHandle& app) { return kelnir::build_tray(app); });
  auto exit_code = std::async(std::launch::async, [&builder, &context] {
    auto outcome = builder.run(std::move(context));
    return outcome ? *outcome : -1;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((backend->trays().empty() || backend->window("main") == nullptr) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(backend->trays().size(), 1u);
  {
    auto tray = backend->trays().front();
    std::scoped_lock lock(tray->mutex);
    EXPECT_EQ(tray->spec.tooltip, "Kelnir Ostrel");
    EXPECT_EQ(tray->spec.width, 32u) << "no icons/icon.png here: the program's own icon";
    EXPECT_EQ(tray->spec.rgba.size(), 32u * 32u * 4u);
    ASSERT_EQ(tray->spec.menu.size(), 6u);
    EXPECT_EQ(tray->spec.menu[0].text, "Kelnir Ostrel v1.0.37");
  }
  auto main = backend->window("main");
  ASSERT_TRUE(main->minimize());
  backend->click_tray_item("show");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!main->state().focused && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(main->state().focused);
  backend->click_tray_item("quit");
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
}

}  // namespace
