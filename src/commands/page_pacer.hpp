#pragma once
// Spaces out one kind of network send per page: a page calling discovery in
// a loop once put about 5,000 broadcasts a second onto the LAN. Each caller
// waits for its page's next turn; turns are `interval` apart.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kelnir::commands {

class PagePacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PagePacer(Clock::duration interval) : interval_(interval) {}

  // The time the caller may send, its turn taken; waits until then.
  Clock::time_point wait_turn(const std::string& page);
  // The same without the wait, for a caller that sleeps itself.
  Clock::time_point take_turn(const std::string& page, Clock::time_point now);

 private:
  Clock::duration interval_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> next_turn_;
};

}  // namespace kelnir::commands
