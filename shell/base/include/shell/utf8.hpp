#pragma once
// UTF-8 text rules shared by everything that reads outside text.
#include <string_view>

namespace shell {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Removes every character of the Unicode White_Space set from both ends of
// UTF-8 text; an ill-formed sequence ends the trimming on its side.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace shell
