// The definition is built on a thread of its own, whose body C starts: a
// factory that throws must end start-up with a reported failure, not take
// the process down with it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "start_application.hpp"
#include "support/log_capture.hpp"

namespace {

TEST(ContextThread, AFactoryThatThrowsFailsTheBuildWithALogLine) {
  test_support::LogCapture log;
  ::testing::internal::CaptureStderr();
  auto context = kelnir::build_context_on_thread(
      [](shell::EmbeddedAssets) -> shell::Result<shell::AppContext> { throw std::runtime_error("definition broken"); });
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(context.has_value());
  EXPECT_TRUE(log.contains(shell::log::Level::error, "app-context thread: uncaught exception: definition broken"));
  EXPECT_NE(stderr_text.find("The generated application context failed during its creation: no result"),
            std::string::npos)
      << stderr_text;
}

}  // namespace
