#pragma once
// Answering a page call: a body's value as compact JSON, its error text as
// the rejection, exactly once.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace kelnir::commands {

// Resolves with `value`; a value the JSON writer cannot write (a text that is
// not UTF-8) rejects with "JSON error: <message>" instead.
void answer_json(shell::InvokeResolver& resolver, nlohmann::json value);
// Resolves with a record or list already written as compact JSON text by its
// own writer; text that is no JSON rejects with "JSON error: <message>".
void answer_json_text(shell::InvokeResolver& resolver, std::string_view text);

inline void answer_error(shell::InvokeResolver& resolver, std::string text) { resolver.reject(std::move(text)); }

// A body's result by the encoding of its value type: nothing -> null, text ->
// string, bool, number, pair of texts -> array of two strings.
inline void answer(shell::InvokeResolver& resolver, const shell::Status& result) {
  if (!result) return answer_error(resolver, result.error());
  answer_json(resolver, nullptr);
}

template <class T>
void answer(shell::InvokeResolver& resolver, shell::Result<T> result) {
  if (!result) return answer_error(resolver, std::move(result.error()));
  if constexpr (requires {
                  result->first;
                  result->second;
                }) {
    answer_json(resolver, nlohmann::json::array({std::move(result->first), std::move(result->second)}));
  } else {
    answer_json(resolver, nlohmann::json(std::move(*result)));
  }
}

}  // namespace kelnir::commands
