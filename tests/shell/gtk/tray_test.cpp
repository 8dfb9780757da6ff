// The tray wrapper: the menu as the program defines it, its events, and a
// desktop without any tray host.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/tray.hpp"
#include "support.hpp"

namespace {

std::vector<shell::TrayMenuItem> program_menu() {
  return {{"version", "Kelnir Ostrel v1.0.37", false, false},
          {"", "", true, true},
          {"show", "Show Kelnir", true, false},
          {"check-updates", "Check for Updates\u2026", true, false},
          {"", "", true, true},
          {"quit", "Quit", true, false}};
}

TEST(Tray, BuildsTheGivenMenuAndReportsItsEventsWithoutATrayHost) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> chosen;
  std::vector<shell::TrayIconEvent> icon_events;
  shell::TraySpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.rgba.assign(2 * 2 * 4, 0xff);
  spec.tooltip = "Kelnir Ostrel";
  spec.menu = program_menu();
  spec.on_menu_item = [&](const std::string& id) { chosen.push_back(id); };
  spec.on_icon_event = [&](const shell::TrayIconEvent& e) { icon_events.push_back(e); };
  // The test session has no D-Bus session bus and no tray host at all.
  auto tray = shell::gtk::AppIndicatorTray::create(std::move(spec), test_support::temp_folder("tray-icons"));
  ASSERT_TRUE(tray.has_value()) << tray.error();

  const auto items = (*tray)->menu_items();
  const auto expected = program_menu();
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].separator, expected[i].separator) << i;
    if (expected[i].separator) continue;
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].text, expected[i].text);
    EXPECT_EQ(items[i].enabled, expected[i].enabled);
  }
  EXPECT_EQ(items[3].text, "Check for Updates\xE2\x80\xA6");

  EXPECT_TRUE((*tray)->activate_menu_item("show"));
  EXPECT_TRUE((*tray)->activate_menu_item("version"));  // disabled: no event
  EXPECT_TRUE((*tray)->activate_menu_item("quit"));
  EXPECT_FALSE((*tray)->activate_menu_item("missing"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "quit"}));

  // The host's middle click chooses the first enabled entry ("show" here,
  // the double click's effect); the icon itself reports nothing.
  (*tray)->secondary_activate();
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "quit", "show"}));
  EXPECT_TRUE(icon_events.empty());
}

// Without a tray host the indicator falls back to a status icon shortly
// after it is made, and looks our icon folder up in the icon theme's search
// path then; each new icon goes through the same lookup.
TEST(Tray, IconsFromOurFolderSurviveTheFallbackWithoutATrayHost) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::filesystem::path folder = test_support::temp_folder("tray-fallback");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    shell::TraySpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.rgba.assign(2 * 2 * 4, 0x80);
    spec.menu = program_menu();
    auto tray = shell::gtk::AppIndicatorTray::create(std::move(spec), folder / std::to_string(round));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    test_support::pump_for(std::chrono::milliseconds(400));
    EXPECT_TRUE((*tray)->set_icon(2, 2, std::vector<std::uint8_t>(2 * 2 * 4, 0x40)).has_value());
    test_support::pump_for(std::chrono::milliseconds(200));
  }
}

// Icon files of ended runs go when a tray is made; those of running
// processes, and other files, stay.
TEST(Tray, RemovesTheIconFilesOfEndedRuns) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::filesystem::path folder = test_support::temp_folder("tray-stale");
  std::filesystem::create_directories(folder);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string stale = "tray-icon-" + std::to_string(ended) + "-1-1.png";
  const std::string alive = "tray-icon-" + std::to_string(::getppid()) + "-1-1.png";
  for (const auto& name : {stale, alive, std::string("tray-icon-x.png"), std::string("notes.txt")})
    std::ofstream(folder / name) << "x";
  shell::TraySpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.rgba.assign(2 * 2 * 4, 0x80);
  spec.menu = program_menu();
  auto tray = shell::gtk::AppIndicatorTray::create(std::move(spec), folder);
  ASSERT_TRUE(tray.has_value()) << tray.error();
  EXPECT_FALSE(std::filesystem::exists(folder / stale));
  for (const auto& name : {alive, std::string("tray-icon-x.png"), std::string("notes.txt")})
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

TEST(Tray, RejectsAnIconWhoseBytesDoNotMatchItsSize) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  shell::TraySpec spec;
  spec.width = 32;
  spec.height = 32;
  spec.rgba.assign(10, 0);
  auto tray = shell::gtk::AppIndicatorTray::create(std::move(spec), test_support::temp_folder("tray-bad"));
  EXPECT_FALSE(tray.has_value());
}

}  // namespace

// Where the session bus's address comes from X (no DBUS_SESSION_BUS_ADDRESS,
// as in this test session), GLib finds it by running `dbus-launch` and
// waiting for it, and does so again each time nobody holds the bus. The back
// end holds the bus, so trays made and removed one after another do not run
// it on the main loop for each.
TEST(Tray, TraysMadeOneAfterAnotherDoNotLookTheSessionBusUpEachTime) {
  const std::filesystem::path real = "/usr/bin/dbus-launch";
  if (!std::filesystem::exists(real)) GTEST_SKIP() << "no dbus-launch to find the session bus through X";
  const std::filesystem::path bin = test_support::temp_folder("tray-bus-bin");
  std::filesystem::create_directories(bin);
  const auto runs = bin / "runs";
  std::ofstream(bin / "dbus-launch") << "#!/bin/sh\necho run >> '" << runs.string() << "'\nexec " << real.string()
                                     << " \"$@\"\n";
  std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  auto count_runs = [&] {
    std::ifstream in(runs);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };

  std::vector<std::string> chosen;
  auto make_trays = [&](shell::AppHandle& app) {
    // The back end's own lookup, off the main loop, comes first.
    test_support::wait_until([&] { return count_runs() > 0; }, std::chrono::seconds(10));
    test_support::pump_for(std::chrono::milliseconds(500));
    for (int round = 0; round < 3; ++round) {
      shell::TraySpec spec;
      spec.menu = program_menu();
      spec.caller_owns = true;
      spec.on_menu_item = [&](const std::string& id) { chosen.push_back(id); };
      auto tray = app.backend().create_tray(std::move(spec));
      ASSERT_TRUE(tray.has_value()) << tray.error();
      test_support::pump_for(std::chrono::milliseconds(300));
      auto* native = dynamic_cast<shell::gtk::AppIndicatorTray*>(tray->get());
      ASSERT_NE(native, nullptr);
      EXPECT_TRUE(native->activate_menu_item("show"));
    }
  };
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, test_support::make_context("test.tray.bus", {}, ""), make_trays);
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(count_runs(), 1) << "dbus-launch runs for the back end and three trays";
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "show", "show"}));
}
