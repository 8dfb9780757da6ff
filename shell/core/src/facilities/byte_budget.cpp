/*
 * Limits the total bytes held at once through shares that give their bytes back when they are
 * destroyed.
 */
#include "byte_budget.hpp"

#include <algorithm>

namespace shell::detail {

std::shared_ptr<ByteBudget::Share> ByteBudget::enter(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  // An empty budget admits any size. Otherwise the request must fit in what is left: with a limit
  // of 100 and 60 held, 40 fits and 41 is refused. std::min keeps the subtraction from wrapping
  // when held is above the limit.
  if (state_->held > 0 && bytes > state_->limit - std::min(state_->limit, state_->held)) return nullptr;
  state_->held += bytes;
  return std::make_shared<Share>(state_, bytes);
}

ByteBudget::Share::~Share() {
  std::lock_guard lock(state_->mutex);
  state_->held -= bytes_;
}

}  // namespace shell::detail
