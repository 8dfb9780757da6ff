// The main loop's task trampoline is a C boundary: a task that throws must
// not end the process, and the loop goes on with the next task.
#include "shell/gtk/main_loop.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support.hpp"
#include "support/log_capture.hpp"

namespace {

TEST(MainLoop, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
  test_support::LogCapture log;
  bool next_ran = false;
  shell::gtk::post_to_main([] { throw std::runtime_error("task broken"); });
  shell::gtk::post_to_main([&] { next_ran = true; });
  EXPECT_TRUE(test_support::wait_until([&] { return next_ran; }));
  EXPECT_TRUE(log.contains(shell::log::Level::error, "main-loop task: uncaught exception: task broken"));
}

}  // namespace
