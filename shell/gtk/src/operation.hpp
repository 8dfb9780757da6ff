/*
 * Reads a command's JSON arguments and settles an invoke resolver from a Status.
 */
#pragma once
// Small helpers shared by the facilities' page operations.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/acl/vocabulary.hpp"
#include "shell/invoke.hpp"

namespace shell::gtk::detail {

// Returns null when the body holds something other than JSON.
inline const nlohmann::json* json_args(const CommandRequest& request) {
  return std::get_if<nlohmann::json>(&request.body);
}

// Returns nullopt when the arguments are not an object or the key is missing or holds no string.
inline std::optional<std::string> string_arg(const CommandRequest& request, const char* key) {
  const auto* args = json_args(request);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A success resolves with JSON null, and a failure rejects with its error.
inline void answer(InvokeResolver& resolver, const Status& status) {
  if (status) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(status.error());
  }
}

}  // namespace shell::gtk::detail
