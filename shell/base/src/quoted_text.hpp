#pragma once
// The quoting loop the JSON writer and the debugging form share: both quote
// the text and escape the quote and the backslash alike, and differ only in
// how they write control bytes.
#include <string>
#include <string_view>

namespace shell::detail {

// `control(out, byte)` writes each byte below 0x20 and DEL.
template <class ControlWriter>
void append_quoted(std::string& out, std::string_view text, ControlWriter&& control) {
  out += '"';
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      control(out, byte);
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace shell::detail
