#include "commands/answers.hpp"

namespace kelnir::commands {

void answer_json(shell::InvokeResolver& resolver, nlohmann::json value) {
  // Texts reach the writer only here and in the window shell's transport;
  // trying the write first keeps a bad text from failing there unanswered.
  try {
    (void)value.dump();
  } catch (const nlohmann::json::exception& e) {
    return resolver.reject(std::string("JSON error: ") + e.what());
  }
  resolver.resolve(std::move(value));
}

void answer_json_text(shell::InvokeResolver& resolver, std::string_view text) {
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return resolver.reject(std::string("JSON error: ") + e.what());
  }
  resolver.resolve(std::move(value));
}

}  // namespace kelnir::commands
