// Threads started back to back, as the supervisor starts its watches: each
// one runs its body exactly once, also when the starter gives up on a thread
// that began late and starts another.
#include "shell/confirmed_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/log.hpp"

namespace {

using namespace std::chrono_literals;

struct Runs {
  explicit Runs(std::size_t n) : counts(n) {}
  std::vector<std::atomic<int>> counts;
  // True once every count has reached at least 1, within `timeout`.
  bool all_ran(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      bool all = true;
      for (const auto& c : counts) all = all && c.load() > 0;
      if (all) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string report() const {
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (counts[i].load() != 1) text += "thread " + std::to_string(i) + " ran " + std::to_string(counts[i]) + " times\n";
    return text;
  }
};

TEST(ConfirmedThread, ManyStartedBackToBackEachRunOnce) {
  constexpr std::size_t kThreads = 1800;
  auto runs = std::make_shared<Runs>(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    auto started = shell::start_confirmed_thread("a test", [runs, i] { runs->counts[i].fetch_add(1); });
    ASSERT_TRUE(started) << "thread " << i << ": " << started.error();
  }
  ASSERT_TRUE(runs->all_ran(30s)) << runs->report();
  std::this_thread::sleep_for(100ms);  // a second run would show by now
  EXPECT_EQ(runs->report(), "");
}

// With no time to begin, the starter gives up on most threads and starts
// others; a given-up thread that runs later must not run the body too.
TEST(ConfirmedThread, AThreadGivenUpOnNeverRunsTheBody) {
  std::atomic<int> gave_up{0};
  shell::log::set_sink([&](const shell::log::Record& r) {
    if (r.message.find("did not run within 0 ms") != std::string::npos) ++gave_up;
  });
  constexpr std::size_t kStarts = 200;
  auto runs = std::make_shared<Runs>(kStarts);
  std::vector<bool> started(kStarts);
  for (std::size_t i = 0; i < kStarts; ++i)
    started[i] = shell::start_confirmed_thread("a test", [runs, i] { runs->counts[i].fetch_add(1); }, 0ms).has_value();
  // Every start that succeeded runs its body, however loaded the machine;
  // then a given-up thread that ran late would show by now.
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (std::size_t i = 0; i < kStarts; ++i)
    while (started[i] && runs->counts[i].load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);
  shell::log::set_sink({});
  for (std::size_t i = 0; i < kStarts; ++i)
    EXPECT_EQ(runs->counts[i].load(), started[i] ? 1 : 0) << "start " << i << (started[i] ? " succeeded" : " failed");
  EXPECT_GT(gave_up.load(), 0) << "the starter never had to give up; the case tests nothing";
}

}  // namespace
