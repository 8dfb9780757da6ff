#pragma once
// Waits for a condition by polling it until a deadline: for what a test can
// only observe from outside (a file, a process, another thread's state).
#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `condition` holds; false when `timeout` passed first.
template <class Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace test_support
