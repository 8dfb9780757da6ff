#pragma once
// One page request as the program's handler (or a facility) receives it,
// and the one-shot channel through which it is answered.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace shell {

using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;  // JSON args or raw bytes

// Answers at most once; later answers are ignored. Thread-safe; copies share
// the one answer.
class InvokeResolver {
 public:
  // The value keeps its members in the order they were written, so records
  // reach the page with their keys in declaration order.
  using Answer = std::expected<nlohmann::ordered_json, std::string>;  // value, or the page's rejection text
  using Respond = std::function<void(Answer)>;

  InvokeResolver() = default;  // answers go nowhere
  explicit InvokeResolver(Respond respond);

  void resolve(nlohmann::ordered_json value);
  void reject(std::string error_text);  // page's promise rejects with this string
  bool answered() const;

 private:
  void answer(Answer a);
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandRequest {
  std::string command;
  InvokeBody body;
  Window window;
  AppHandle app;
  InvokeResolver resolver;
};

// false: the name is unknown -> the page gets "Command {} not found".
using CommandHandler = std::function<bool(CommandRequest&)>;

}  // namespace shell
