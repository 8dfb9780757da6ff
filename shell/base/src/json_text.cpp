/*
 * Writes text as a quoted JSON string literal. detail::append_quoted handles the quotes, the quote
 * character and the backslash, and this lambda decides how control bytes and DEL are written.
 */
#include "shell/json_text.hpp"

#include "quoted_text.hpp"

namespace shell {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  detail::append_quoted(out, text, [](std::string& o, unsigned char byte) {
    switch (byte) {
      case '\b':
        o += "\\b";
        break;
      case '\t':
        o += "\\t";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\f':
        o += "\\f";
        break;
      case '\r':
        o += "\\r";
        break;
      case 0x7F:
        o += static_cast<char>(byte);
        break;  // JSON leaves DEL as it is
      default:
        o += "\\u00";
        o += HEX[byte >> 4];
        o += HEX[byte & 0x0F];
    }
  });
}

}  // namespace shell
