/*
 * Quotes a text for logs, escaping the bytes that the shared quoting helper hands to the callback
 * below.
 */
#include "shell/debug_text.hpp"

#include <fmt/format.h>

#include "quoted_text.hpp"

namespace shell {

std::string debug_quoted(std::string_view text) {
  std::string out;
  detail::append_quoted(out, text, [](std::string& o, unsigned char byte) {
    switch (byte) {
      case '\t':
        o += "\\t";
        break;
      case '\r':
        o += "\\r";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\0':
        o += "\\0";
        break;
      default:
        o += fmt::format("\\u{{{:x}}}", byte);
    }
  });
  return out;
}

}  // namespace shell
