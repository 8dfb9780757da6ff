/*
 * Grants per-page send times under one lock; each grant moves that page's next allowed time one
 * interval further.
 */
#include "commands/page_pacer.hpp"

#include <algorithm>
#include <thread>

namespace kelnir::commands {

PagePacer::Clock::time_point PagePacer::take_turn(const std::string& page, Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  auto& next = next_turn_[page];
  // A new page starts at the clock's epoch, so its first turn is now; two calls at t=0 get turns
  // at 0 and 50 ms.
  const auto turn = std::max(now, next);
  next = turn + interval_;
  return turn;
}

PagePacer::Clock::time_point PagePacer::wait_turn(const std::string& page) {
  const auto turn = take_turn(page, Clock::now());
  std::this_thread::sleep_until(turn);
  return turn;
}

}  // namespace kelnir::commands
