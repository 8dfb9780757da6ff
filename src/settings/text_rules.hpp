#pragma once
// Small text rules of the settings commands.
#include <string_view>

#include "shell/utf8.hpp"

namespace kelnir::settings {

// Removes every character of the Unicode White_Space set from both ends.
using shell::trim_unicode_white_space;
// Removes every trailing '/', nothing else.
std::string_view strip_trailing_slashes(std::string_view text);
// Begins with "http://" or "https://", byte for byte.
bool has_http_scheme(std::string_view text);

}  // namespace kelnir::settings
