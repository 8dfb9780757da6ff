/*
 * Formats an operating-system error code as the system's message followed by the code in brackets.
 */
#include "commands/printer/os_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kelnir::commands::printer {

std::string os_error_text(int code) {
  std::string message = std::system_category().message(code);
  // Trailing line ends and spaces are stripped so the code suffix stays on the message's line.
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' || message.back() == '\n'))
    message.pop_back();
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace kelnir::commands::printer
