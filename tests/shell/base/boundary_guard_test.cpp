#include "shell/boundary_guard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/log_capture.hpp"

namespace {

using shell::log::Level;

int entry_that_throws(int) { throw std::runtime_error("definition broken"); }
int entry_that_returns(int code) { return code; }
void callback_that_throws(void*) { throw 42; }

// Each kind of boundary answers its own failure value and writes one error
// line that names the boundary and the exception.
TEST(BoundaryGuard, AnExceptionBecomesTheFailureValueAndALogLine) {
  test_support::LogCapture log;

  EXPECT_EQ(shell::guard_boundary("program entry", 101, [] { return entry_that_throws(0); }), 101);
  EXPECT_TRUE(log.contains(Level::error, "program entry: uncaught exception: definition broken"));

  // A GLib source: 0 is G_SOURCE_REMOVE, so a failed task is not run again.
  EXPECT_EQ(shell::guarded<entry_that_throws>(3), 0);
  EXPECT_TRUE(log.contains(Level::error, "entry_that_throws: uncaught exception: definition broken"));

  shell::guarded<callback_that_throws>(nullptr);
  EXPECT_TRUE(log.contains(Level::error,
                           "callback_that_throws: uncaught exception: an exception that is not a std::exception"));

  bool ran = false;
  shell::guard_boundary("thread body", [&] {
    ran = true;
    throw std::logic_error("late");
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(log.contains(Level::error, "thread body: uncaught exception: late"));
  EXPECT_EQ(log.messages(Level::error).size(), 4u);
}

TEST(BoundaryGuard, WithoutAnExceptionTheBodysValuePassesAndNothingIsLogged) {
  test_support::LogCapture log;
  EXPECT_EQ(shell::guard_boundary("program entry", 101, [] { return 0; }), 0);
  EXPECT_EQ(shell::guarded<entry_that_returns>(7), 7);
  EXPECT_TRUE(log.records().empty());
}

// The program installs no log sink: the line must still be seen.
TEST(BoundaryGuard, WithoutALogSinkTheLineGoesToStandardError) {
  shell::log::set_sink(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shell::guard_boundary("program entry", 101, [] { return entry_that_throws(0); }), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "program entry: uncaught exception: definition broken\n");
}

}  // namespace
