// Threads the program starts outside an application's runtime: each one
// runs its body on its own thread with the stack it asked for, a refused
// start is an error value with the body unrun, an exception ends only the
// body, and the owner's join ends the thread (or, on the thread itself,
// lets it end on its own).
#include "shell/dedicated_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/log.hpp"
#include "support/log_capture.hpp"
#include "support/poll_until.hpp"

namespace {

using Level = shell::log::Level;

#if defined(__linux__)
std::size_t stack_of_this_thread() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}
#endif

TEST(DedicatedThread, RunsTheBodyOnAThreadOfItsOwnWithTheStackAskedFor) {
  constexpr std::size_t kLarge = 24u << 20;  // more than any system's default
  for (std::size_t stack : {std::size_t{0}, kLarge}) {
    SCOPED_TRACE(stack);
    std::thread::id ran_on;
    [[maybe_unused]] std::size_t stack_seen = 0;
    auto ran = shell::run_on_dedicated_thread({"stack test", stack}, [&] {
      ran_on = std::this_thread::get_id();
#if defined(__linux__)
      stack_seen = stack_of_this_thread();
#endif
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(ran_on, std::thread::id{});
    EXPECT_NE(ran_on, std::this_thread::get_id());
#if defined(__linux__)
    if (stack != 0) {
      EXPECT_GE(stack_seen, stack);
    }
#endif
  }
}

TEST(DedicatedThread, ARefusedStartIsAnErrorAndTheBodyNeverRuns) {
#if defined(_WIN32)
  GTEST_SKIP() << "MinGW's thread library rounds any stack size up, so nothing here makes it refuse a thread";
#endif
  bool ran = false;
  // No system gives a thread a stack of one byte.
  auto started = shell::DedicatedThread::start({"tiny stack", 1}, [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text().find("tiny stack"), std::string::npos) << started.error();
  EXPECT_FALSE(ran);
}

TEST(DedicatedThread, AnExceptionEndsTheBodyWithALogLineNamingTheThread) {
  test_support::LogCapture log;
  std::atomic<bool> after_throw{false};
  auto ran = shell::run_on_dedicated_thread({"throwing test", 0}, [&] {
    throw std::runtime_error("the body failed");
    after_throw = true;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(after_throw);
  EXPECT_TRUE(log.contains(Level::error, "throwing test")) << ::testing::PrintToString(log.messages(Level::error));
  EXPECT_TRUE(log.contains(Level::error, "the body failed"));
}

// An owner released on the thread itself (the listener's owner ends on its
// own listening thread) must neither wait for itself nor keep the thread.
TEST(DedicatedThread, AnOwnerEndedOnItsOwnThreadLetsItEnd) {
  auto holder = std::make_shared<shell::DedicatedThread>();
  std::promise<void> held;
  auto released = std::make_shared<std::promise<void>>();
  auto done = released->get_future();
  auto started =
      shell::DedicatedThread::start({"self release", 0}, [&holder, released, wait = held.get_future().share()] {
        wait.wait();
        holder.reset();  // the last owner goes here
        released->set_value();
      });
  ASSERT_TRUE(started) << started.error();
  *holder = std::move(*started);
  held.set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(DedicatedThread, MovingAnOwnerOntoAnotherJoinsTheThreadItHeld) {
  std::atomic<bool> first_done{false};
  std::promise<void> go;
  auto first = shell::DedicatedThread::start({"first", 0}, [&, wait = go.get_future().share()] {
    wait.wait();
    first_done = true;
  });
  ASSERT_TRUE(first);
  auto second = shell::DedicatedThread::start({"second", 0}, [] {});
  ASSERT_TRUE(second);
  go.set_value();
  *first = std::move(*second);  // waits for the first body
  EXPECT_TRUE(first_done);
  EXPECT_TRUE(first->joinable());
  EXPECT_FALSE(second->joinable());
  first->join();
  EXPECT_FALSE(first->joinable());
}

// Threads started back to back, as start-up starts its helpers: under Wine
// a thread was now and then created without error and never ran. Each body
// must run exactly once; one that never runs is named before the joins,
// which would otherwise wait for it for ever.
TEST(DedicatedThread, ManyStartedBackToBackEachRunOnce) {
  constexpr std::size_t kThreads = 600;
  // Shared with the bodies: a thread that begins after the test gave up on it
  // must still find its count.
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(kThreads);
  std::vector<shell::DedicatedThread> threads;
  threads.reserve(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    auto started = shell::DedicatedThread::start({"back to back", 0}, [runs, i] { (*runs)[i].fetch_add(1); });
    ASSERT_TRUE(started) << "thread " << i << ": " << started.error();
    threads.push_back(std::move(*started));
  }
  const auto report = [&] {
    std::string text;
    for (std::size_t i = 0; i < kThreads; ++i)
      if (const int n = (*runs)[i].load(); n != 1)
        text += "thread " + std::to_string(i) + " ran " + std::to_string(n) + " times\n";
    return text;
  };
  if (!test_support::poll_until([&] { return report().empty(); }, std::chrono::seconds(30))) {
    ADD_FAILURE() << report();
    for (auto& thread : threads) thread.detach();
    return;
  }
  threads.clear();  // joins every one
  EXPECT_EQ(report(), "");
}

}  // namespace
