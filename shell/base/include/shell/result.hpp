#pragma once
// Errors as values: every fallible operation of the shell and of the program
// answers either its value or an English error text.
#include <expected>
#include <string>

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace shell
