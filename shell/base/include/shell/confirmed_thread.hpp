#pragma once
// A detached thread whose start is confirmed. Under Wine (seen with MinGW's
// thread library) a thread created without error now and then never runs
// its body; work that must happen cannot hang on such a thread. The caller
// waits until the new thread has begun; when it has not within the wait, it
// cancels that thread (should it run late, it does nothing), logs it and
// starts another.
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

}  // namespace shell
