#pragma once
// Memory that page calls may hold at once for one kind of work (image
// reads on their way, images being decoded): bounded by bytes, not by the
// number of calls, as one call may hold a thousand times another.
#include <cstddef>
#include <memory>
#include <mutex>

namespace shell::detail {

class ByteBudget {
  struct State {
    explicit State(std::size_t l) : limit(l) {}
    std::mutex mutex;
    std::size_t limit;
    std::size_t held = 0;
  };

 public:
  explicit ByteBudget(std::size_t limit) : state_(std::make_shared<State>(limit)) {}

  // Held while the bytes are in use; gives them back when it goes.
  class Share {
   public:
    Share(std::shared_ptr<State> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    std::shared_ptr<State> state_;
    std::size_t bytes_;
  };

  // Null when `bytes` would take the budget beyond its limit; one share
  // alone is always admitted (a single call's own bound keeps it small).
  std::shared_ptr<Share> enter(std::size_t bytes);
  std::size_t limit() const { return state_->limit; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell::detail
