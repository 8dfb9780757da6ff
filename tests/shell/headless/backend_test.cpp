/*
 * Tests the headless shell back end through its public calls alone. `run` starts a loop on the
 * calling thread, runs the given start function there, then runs tasks handed to `post` from any
 * thread in order until `quit`, and returns the quit code. The window tests read recorded state
 * back through `state()` and `url()`. The service tests read the recorded dialogs, notifications
 * and trays back through their getters.
 */
#include "shell/headless/backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using shell::headless::HeadlessBackend;

TEST(HeadlessLoop, RunsPostedTasksInOrderOnTheLoopThreadUntilQuit) {
  HeadlessBackend backend;
  std::vector<int> order;
  bool all_on_loop = true;
  const auto loop_thread = std::this_thread::get_id();
  std::thread poster;
  // `run` blocks this thread as the loop thread, so the poster thread is joined only after it
  // returns.
  auto code = backend.run([&] {
    EXPECT_TRUE(backend.is_main_thread());
    poster = std::thread([&] {
      EXPECT_FALSE(backend.is_main_thread());
      for (int i = 0; i < 100; ++i) {
        // Each task captures its own `i`, so `order` must read 0 to 99 if tasks run one at a time
        // in posting order.
        backend.post([&, i] {
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
          order.push_back(i);
        });
      }
      // Posted last among the counted tasks, so every numbered task has run before this quit.
      backend.post([&] {
        backend.quit(4);
        backend.quit(9);  // the first quit decides the code
      });
      backend.post([&] { order.push_back(-1); });  // after quit: dropped
    });
  });
  poster.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 4);
  ASSERT_EQ(order.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_loop);
}

TEST(HeadlessLoop, QuitFromATaskEndsAfterThatTask) {
  HeadlessBackend backend;
  std::vector<int> order;
  auto code = backend.run([&] {
    backend.post([&] { order.push_back(1); });
    backend.post([&] {
      order.push_back(2);
      // Quit lets the current task finish, so 3 is still pushed, but task 4, already queued, never
      // runs.
      backend.quit(0);
      order.push_back(3);
    });
    backend.post([&] { order.push_back(4); });
  });
  ASSERT_TRUE(code);
  EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3));
}

TEST(HeadlessWindow, RecordsStateAndRefusesAfterDestroy) {
  shell::WindowDefinition definition;
  definition.label = "main";
  definition.decorations = true;
  // Used without a backend or loop, so every call here acts at once on the window's own record.
  shell::headless::HeadlessWindow w(definition, "appshell://localhost/index.html");
  EXPECT_TRUE(w.minimize());
  EXPECT_TRUE(w.maximize());
  EXPECT_TRUE(w.set_decorations(false));
  EXPECT_TRUE(w.navigate("http://127.0.0.1:1/"));
  EXPECT_TRUE(w.deliver_event("deep-link", {"kelnir://x"}));
  auto s = w.state();
  EXPECT_TRUE(s.minimized);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.decorations);
  EXPECT_EQ(w.url(), "http://127.0.0.1:1/");
  EXPECT_THAT(s.navigations, ::testing::ElementsAre("http://127.0.0.1:1/"));
  ASSERT_EQ(s.events.size(), 1U);
  // After `destroy`, calls that would act on the window answer false instead of changing the
  // record.
  w.destroy();
  EXPECT_FALSE(w.show());
  EXPECT_FALSE(w.is_maximized());
}

TEST(HeadlessServices, DialogsNotificationsAndTray) {
  HeadlessBackend backend;
  EXPECT_EQ(backend.message_dialog({"Update", "Install?", shell::DialogKind::info, shell::DialogButtons::yes_no}),
            shell::Result<bool>(true));
  // Dialogs answer true until told otherwise, and each one is still recorded, as the count of 2
  // below shows.
  backend.answer_dialogs_with(false);
  EXPECT_EQ(backend.message_dialog({"Update", "Again?", shell::DialogKind::info, shell::DialogButtons::yes_no}),
            shell::Result<bool>(false));
  ASSERT_EQ(backend.dialogs().size(), 2U);
  EXPECT_EQ(backend.dialogs()[1].message, "Again?");
  EXPECT_TRUE(backend.notify({"Update", "Ready"}));
  EXPECT_EQ(backend.notifications().size(), 1U);

  std::vector<std::string> clicked;
  auto code = backend.run([&] {
    shell::TraySpec spec;
    spec.id = "main";
    spec.menu = {{"show", "Show", true}, {"quit", "Quit", true}};
    spec.on_menu_item = [&](const std::string& id) {
      clicked.push_back(id);
      if (id == "quit") backend.quit(0);
    };
    auto tray = backend.create_tray(spec);
    ASSERT_TRUE(tray);
    EXPECT_TRUE((*tray)->set_tooltip("Kelnir Ostrel"));
    // A click calls `on_menu_item` with the item's id, so the "quit" click ends `run` through that
    // callback.
    backend.click_tray_item("show");
    backend.click_tray_item("quit");
  });
  ASSERT_TRUE(code);
  EXPECT_THAT(clicked, ::testing::ElementsAre("show", "quit"));
  EXPECT_EQ(backend.trays().at(0)->spec.tooltip, "Kelnir Ostrel");
}

}  // namespace
