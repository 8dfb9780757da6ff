#include "shell/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

shell::Status setup_hook() { return shell::fail("tray icon missing", shell::ErrorKind::setup_failed); }

// A layer that passes an error on keeps its kind; one that adds context
// makes a text of its own, of kind other unless it says otherwise.
TEST(Error, KindTravelsWithTheErrorAndTheTextStaysAsWritten) {
  auto passed_on = []() -> shell::Result<int> {
    if (auto done = setup_hook(); !done) return shell::fail(done.error());
    return 0;
  }();
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().kind(), shell::ErrorKind::setup_failed);
  EXPECT_EQ(passed_on.error(), "tray icon missing");

  const shell::Error plain = shell::fail("Command x not found").error();
  EXPECT_EQ(plain.kind(), shell::ErrorKind::other);

  const std::string with_context = "Failed to setup app: " + passed_on.error();
  EXPECT_EQ(with_context, "Failed to setup app: tray icon missing");
  EXPECT_EQ(fmt::format("[{}]", passed_on.error()), "[tray icon missing]");
  const std::string& as_text = passed_on.error();
  EXPECT_EQ(as_text, "tray icon missing");
}

}  // namespace
