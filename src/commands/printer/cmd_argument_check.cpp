/*
 * Scans a page-given name byte by byte and refuses it at the first control byte or
 * command-interpreter special character.
 */
#include "commands/printer/cmd_argument_check.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace kelnir::commands::printer {
namespace {

constexpr std::string_view CMD_SPECIAL = "\"%!&|<>^";

}  // namespace

shell::Status check_cmd_argument(std::string_view text, std::string_view what) {
  for (const char c : text) {
    // Cast to unsigned so that bytes of 0x80 and above are not read as negative and refused as
    // controls.
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return shell::fail(fmt::format("{} refused: it holds a control character", what));
    if (CMD_SPECIAL.find(c) != std::string_view::npos)
      return shell::fail(
          fmt::format("{} refused: it holds '{}', which the command interpreter treats specially", what, c));
  }
  return {};
}

}  // namespace kelnir::commands::printer
