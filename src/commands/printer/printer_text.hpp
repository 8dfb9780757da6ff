#pragma once
// Text helpers of the printing commands: tool output to UTF-8, trimming by
// Unicode white space, and the quoted form of a name in the log line.
#include <optional>
#include <string>
#include <string_view>

#include "shell/utf8.hpp"

namespace kelnir::commands::printer {

// `bytes` as UTF-8 text; every invalid byte sequence (its longest valid
// prefix, or a single stray byte) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode White_Space characters at both ends.
inline std::string_view trim_white_space(std::string_view text) { return shell::trim_unicode_white_space(text); }

// None, or Some("...") with backslash escapes for the backslash, the quote
// and control characters.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace kelnir::commands::printer
