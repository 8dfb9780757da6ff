#pragma once
// The debugging form of a text as log lines and error causes show it.
#include <string>
#include <string_view>

namespace shell {

// `text` in double quotes: the quote, the backslash, \t \r \n and \0 get
// their short escapes, other control bytes and DEL the \u{..} form in lower
// case; every other byte goes out unchanged.
std::string debug_quoted(std::string_view text);

}  // namespace shell
