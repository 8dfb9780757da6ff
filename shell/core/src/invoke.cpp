/*
 * Lets a page call be answered once: resolve and reject both pass through answer, whose atomic
 * exchange on the shared State lets only the first answer reach the respond callback and drops the
 * rest.
 */
#include "shell/invoke.hpp"

#include <atomic>

namespace shell {

struct InvokeResolver::State {
  Respond respond;
  std::atomic<bool> answered{false};
};

InvokeResolver::InvokeResolver(Respond respond) : state_(std::make_shared<State>()) {
  state_->respond = std::move(respond);
}

void InvokeResolver::resolve(nlohmann::ordered_json value) { answer(std::move(value)); }
void InvokeResolver::reject(std::string error_text) { answer(std::unexpected(std::move(error_text))); }

bool InvokeResolver::answered() const { return state_ && state_->answered.load(); }

void InvokeResolver::answer(Answer a) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->respond) state_->respond(std::move(a));
}

}  // namespace shell
