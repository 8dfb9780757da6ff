/*
 * Tests the log front end. Log calls made with no sink installed format nothing, an installed sink
 * receives each record's level, target and formatted text, and sinks can be swapped while other
 * threads log. A last test checks that fail builds a failing Result holding its text, and that a
 * default Status is success.
 */
#include "shell/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/result.hpp"

namespace {

// Sink that stores every record under a mutex, because writer threads may call it at once; install
// replaces whatever sink was set before.
struct Capture {
  std::mutex mutex;
  std::vector<shell::log::Record> records;
  void install() {
    shell::log::set_sink([this](const shell::log::Record& r) {
      std::scoped_lock lock(mutex);
      records.push_back(r);
    });
  }
};

// Argument whose formatting increments an outside counter, so a test can tell whether a message
// was ever formatted.
struct Counted {
  int* formats;
};

}  // namespace

// Writes the fixed text "counted" after bumping the counter the argument points to.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, format_context& ctx) const {
    ++*c.formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

TEST(Log, WithoutASinkNothingIsFormatted) {
  shell::log::set_sink(nullptr);
  int formats = 0;
  EXPECT_FALSE(shell::log::has_sink());
  // The counter staying at 0 shows the arguments are never formatted at all, not merely that the
  // output is dropped.
  shell::log::info("kelnir_ostrel_lib", "value {}", Counted{&formats});
  EXPECT_EQ(formats, 0);
}

TEST(Log, SinkSeesLevelTargetAndText) {
  Capture capture;
  capture.install();
  shell::log::error("kelnir_ostrel_lib", "Failed to disable native window decorations: {}", "no window");
  shell::log::info("kelnir_ostrel_lib::updater", "Spawning Node.js sidecar...");
  shell::log::set_sink(nullptr);
  shell::log::warn("kelnir_ostrel_lib", "after removal");
  ASSERT_EQ(capture.records.size(), 2U);
  EXPECT_EQ(capture.records[0].level, shell::log::Level::error);
  EXPECT_EQ(capture.records[0].target, "kelnir_ostrel_lib");
  EXPECT_EQ(capture.records[0].message, "Failed to disable native window decorations: no window");
  EXPECT_EQ(capture.records[1].level, shell::log::Level::info);
  EXPECT_EQ(capture.records[1].target, "kelnir_ostrel_lib::updater");
}

// Replacing the sink while other threads log never calls a destroyed sink
// nor tears a record.
TEST(Log, SinkReplacementUnderConcurrentLogging) {
  Capture first, second;
  first.install();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      while (!stop) shell::log::debug("t", "line {}", 1);
    });
  for (int i = 0; i < 200; ++i) (i % 2 ? first : second).install();
  stop = true;
  for (auto& t : writers) t.join();
  // Removes the sink before the captures leave scope, since the installed lambda keeps a pointer
  // to one of them.
  shell::log::set_sink(nullptr);
  for (const auto& r : first.records) EXPECT_EQ(r.message, "line 1");
  for (const auto& r : second.records) EXPECT_EQ(r.message, "line 1");
}

TEST(Result, FailCarriesTheText) {
  shell::Result<int> r = shell::fail("Failed to write config: disk full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write config: disk full");
  shell::Status ok;
  EXPECT_TRUE(ok);
}

}  // namespace
