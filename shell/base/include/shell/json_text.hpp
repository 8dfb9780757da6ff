#pragma once
// The JSON string writer behind the program's hand-written JSON texts, so
// every file and reply escapes alike.
#include <string>
#include <string_view>

namespace shell {

// Appends `text` as a JSON string: quote, backslash and U+0000..U+001F are
// escaped (short forms where JSON has them, else \u00xx in lower case);
// every other byte, the solidus and non-ASCII included, goes out unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace shell
