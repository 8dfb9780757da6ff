#pragma once
// A one-shot count-down latch on a mutex and a condition variable.
//
// Tests use it instead of std::latch: the MinGW GCC 12 library implements
// std::latch on its generic atomic wait, which loses wake-ups on Windows
// (a loop of two-thread latches hangs within a few thousand rounds under
// Wine), so a test using it hangs at times for no fault of the code under test.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace test_support {

class ThreadLatch {
 public:
  explicit ThreadLatch(std::ptrdiff_t count) : count_(count) {}
  ThreadLatch(const ThreadLatch&) = delete;
  ThreadLatch& operator=(const ThreadLatch&) = delete;

  void count_down() {
    std::scoped_lock lock(mutex_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [&] { return count_ == 0; });
  }

  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace test_support
