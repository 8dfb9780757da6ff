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

// A thread that begins late is given up on and another runs the body; the
// late one, when it does begin, must not run the body too. The first
// attempts begin late on purpose, so the case holds on any machine.
TEST(ConfirmedThread, AThreadGivenUpOnNeverRunsTheBody) {
  struct Case {
    int late_attempts;  // how many attempts begin after the starter gave up
    bool starts;
    int runs;
  };
  const Case cases[] = {{0, true, 1}, {1, true, 1}, {2, true, 1}, {shell::THREAD_START_ATTEMPTS, false, 0}};
  for (const auto& c : cases) {
    std::atomic<int> gave_up{0};
    shell::log::set_sink([&](const shell::log::Record& r) {
      if (r.message.find("did not run within 500 ms") != std::string::npos) ++gave_up;
    });
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto late_begun = std::make_shared<std::atomic<int>>(0);
    auto started = shell::detail::start_confirmed_thread(
        "a test", [runs] { runs->fetch_add(1); }, 500ms, [late = c.late_attempts, late_begun](int attempt) {
          if (attempt > late) return;
          std::this_thread::sleep_for(800ms);
          late_begun->fetch_add(1);
        });
    EXPECT_EQ(started.has_value(), c.starts) << c.late_attempts << " late";
    // Every late thread has begun (and found itself given up on) by now.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (late_begun->load() < c.late_attempts && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    while (runs->load() < c.runs && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    shell::log::set_sink({});
    EXPECT_EQ(runs->load(), c.runs) << c.late_attempts << " late";
    EXPECT_EQ(gave_up.load(), c.late_attempts) << c.late_attempts << " late";
  }
}

}  // namespace
