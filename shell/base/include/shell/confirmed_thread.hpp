#pragma once
// A detached thread whose start is confirmed. Under Wine a thread that
// MinGW's thread library detaches right after creating it now and then
// never runs its body; work that must happen cannot hang on such a thread.
// The caller waits until the new thread has begun and only then detaches
// it; when it has not begun within the wait, it cancels that thread (should
// it run late, it does nothing), logs it and starts another.
#include <chrono>
#include <functional>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

inline constexpr std::chrono::milliseconds THREAD_START_WAIT{2000};
inline constexpr int THREAD_START_ATTEMPTS = 3;

// Runs `body` exactly once on a detached thread of its own; returns once
// that thread has begun. Fails (and `body` never runs) when no thread began
// in THREAD_START_ATTEMPTS attempts or the system refused one. `purpose`
// names the thread in the log.
Status start_confirmed_thread(std::string_view purpose, std::function<void()> body,
                              std::chrono::milliseconds start_wait = THREAD_START_WAIT);

namespace detail {
// The same, with `on_begin(attempt)` run first on each new thread: tests make
// a thread begin late with it, as a thread the system starts late would.
Status start_confirmed_thread(std::string_view purpose, std::function<void()> body,
                              std::chrono::milliseconds start_wait, std::function<void(int attempt)> on_begin);
}  // namespace detail

}  // namespace shell
