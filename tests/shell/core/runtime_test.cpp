#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/thread_latch.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, TasksRunOnWorkerThreads) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 8});
  constexpr int kTasks = 200;
  std::atomic<int> done{0};
  std::atomic<bool> on_caller{false};
  std::promise<void> all;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&] {
      if (std::this_thread::get_id() == caller) on_caller = true;
      if (++done == kTasks) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(on_caller.load());
}

// Blocking work must not need a free worker: with every worker stuck, a
// blocking task still runs and can release them.
TEST(AsyncRuntime, BlockingPoolIsSeparateFromWorkers) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 8});
  test_support::ThreadLatch workers_stuck(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&, released] {
      workers_stuck.count_down();
      released.wait();
      ++finished;
    });
  }
  workers_stuck.wait();
  runtime.spawn_blocking([&] { release.set_value(); });
  ASSERT_EQ(released.wait_for(10s), std::future_status::ready);
  runtime.shutdown(5s);
  EXPECT_EQ(finished.load(), 2);
}

// Only this runtime's blocking pool counts as its blocking thread: not the
// caller, not a worker, not another runtime's pool.
TEST(AsyncRuntime, KnowsItsOwnBlockingThreads) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 8});
  shell::AsyncRuntime other(shell::AsyncRuntime::Options{2, 8});
  std::promise<bool> on_pool, on_worker, on_other_pool;
  runtime.spawn_blocking([&] { on_pool.set_value(runtime.on_blocking_thread()); });
  runtime.spawn([&] { on_worker.set_value(runtime.on_blocking_thread()); });
  other.spawn_blocking([&] { on_other_pool.set_value(runtime.on_blocking_thread()); });
  EXPECT_TRUE(on_pool.get_future().get());
  EXPECT_FALSE(on_worker.get_future().get());
  EXPECT_FALSE(on_other_pool.get_future().get());
  EXPECT_FALSE(runtime.on_blocking_thread());
}

// Two blocking tasks that wait for each other finish only when the pool
// grows instead of queueing the second behind the first.
TEST(AsyncRuntime, BlockingPoolGrowsForConcurrentWaits) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 8});
  test_support::ThreadLatch both(2);
  std::promise<void> done;
  std::atomic<int> count{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn_blocking([&] {
      both.arrive_and_wait();
      if (++count == 2) done.set_value();
    });
  }
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(AsyncRuntime, TimerFiresAfterItsDelay) {
  shell::AsyncRuntime runtime;
  const auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> fired;
  runtime.after(50ms, [&] { fired.set_value(std::chrono::steady_clock::now()); });
  auto when = fired.get_future();
  ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
  EXPECT_GE(when.get() - start, 50ms);
}

TEST(AsyncRuntime, ThrowingTaskDoesNotStopThePool) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{1, 2});
  runtime.spawn([] { throw std::runtime_error("task failure"); });
  runtime.spawn_blocking([] { throw 42; });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
}

TEST(AsyncRuntime, ShutdownJoinsAndRefusesNewWork) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 4});
  std::atomic<bool> slow_done{false};
  test_support::ThreadLatch started(1);
  runtime.spawn_blocking([&] {
    started.count_down();
    std::this_thread::sleep_for(50ms);
    slow_done = true;
  });
  started.wait();
  runtime.shutdown(10s);
  EXPECT_TRUE(slow_done.load()) << "shutdown returned before a running task ended";
  EXPECT_TRUE(runtime.is_shut_down());
  std::atomic<bool> ran{false};
  runtime.spawn([&] { ran = true; });
  runtime.spawn_blocking([&] { ran = true; });
  runtime.after(0ms, [&] { ran = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran.load());
}

// A task that ends the runtime (the last handle going away inside a task)
// must not deadlock by joining its own thread.
TEST(AsyncRuntime, ShutdownFromInsideATaskReturns) {
  auto runtime = std::make_shared<shell::AsyncRuntime>(shell::AsyncRuntime::Options{2, 2});
  std::promise<void> done;
  runtime->spawn([&] {
    runtime->shutdown(1s);
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// Pool work that waits for the program's end (a step that asked it to end)
// or backs off between tries must let the runtime end at once: shutdown()
// joins it instead of waiting out its grace and leaving it running.
TEST(AsyncRuntime, WaitsForItsEndReturnWhenShutdownBegins) {
  struct Case {
    const char* name;
    std::function<void(const shell::AsyncRuntime&)> wait;
  };
  const Case cases[] = {
      {"until shut down", [](const shell::AsyncRuntime& r) { r.wait_until_shut_down(); }},
      {"a long back-off", [](const shell::AsyncRuntime& r) { EXPECT_TRUE(r.wait_for_shut_down(1h)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 2});
    std::atomic<bool> returned{false};
    test_support::ThreadLatch waiting(1);
    runtime.spawn_blocking([&] {
      waiting.count_down();
      c.wait(runtime);
      returned = true;
    });
    waiting.wait();
    runtime.shutdown(10s);
    EXPECT_TRUE(returned.load()) << "shutdown returned while the wait still held its thread";
  }
  // Before the end, a back-off lasts its time and says the runtime goes on.
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 2});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime.wait_for_shut_down(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
}

}  // namespace

namespace {

// Long work of one kind, started far beyond the pool's size, once held every
// pool thread: a short task waited for all of it. A lane runs at most its
// bound at once, queues the rest without a thread, refuses beyond its queue
// and runs every queued task in turn.
TEST(AsyncRuntime, LaneBoundsItsRunningTasksAndLeavesThePoolFree) {
  shell::AsyncRuntime runtime(shell::AsyncRuntime::Options{2, 8});
  const shell::AsyncRuntime::LaneLimits limits{2, 20};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running{0}, most{0}, finished{0};
  int taken = 0;
  for (int i = 0; i < 30; ++i) {
    taken += runtime.spawn_blocking_in_lane("long", limits,
                                            [&, released] {
                                              const int now = ++running;
                                              int seen = most.load();
                                              while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                              }
                                              released.wait();
                                              --running;
                                              ++finished;
                                            })
                 ? 1
                 : 0;
  }
  EXPECT_EQ(taken, 22);  // two running, twenty waiting, eight refused
  std::promise<void> short_ran;
  runtime.spawn_blocking([&] { short_ran.set_value(); });
  EXPECT_EQ(short_ran.get_future().wait_for(10s), std::future_status::ready);
  // Both of the lane's threads are busy before any is let go (on a loaded
  // machine the second may start after the short task).
  const auto started = std::chrono::steady_clock::now() + 10s;
  while (running < 2 && std::chrono::steady_clock::now() < started) std::this_thread::sleep_for(5ms);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished < 22 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), 22);
  EXPECT_EQ(most.load(), 2);
  // The lane is free again.
  std::promise<void> again;
  EXPECT_TRUE(runtime.spawn_blocking_in_lane("long", limits, [&] { again.set_value(); }));
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

// A shutdown lets go of the tasks still waiting in a lane, unrun.
TEST(AsyncRuntime, ShutdownDropsTheTasksWaitingInALane) {
  auto runtime = std::make_unique<shell::AsyncRuntime>(shell::AsyncRuntime::Options{2, 8});
  std::promise<void> release;
  auto released = release.get_future().share();
  auto marker = std::make_shared<int>(0);
  std::atomic<bool> waiting_ran{false};
  ASSERT_TRUE(runtime->spawn_blocking_in_lane("long", {1, 4}, [released] { released.wait(); }));
  ASSERT_TRUE(runtime->spawn_blocking_in_lane("long", {1, 4}, [marker, &waiting_ran] { waiting_ran = true; }));
  EXPECT_EQ(marker.use_count(), 2);
  runtime->shutdown(100ms);  // the running task is left to finish on its own
  EXPECT_EQ(marker.use_count(), 1);
  release.set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiting_ran.load());
}

}  // namespace
