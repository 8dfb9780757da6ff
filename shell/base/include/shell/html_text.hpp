#pragma once
// The HTML escaper behind every page the program writes itself (error and
// crash pages), so each escapes alike.
#include <string>
#include <string_view>

namespace shell {

// & < > " ' as HTML entities, ampersand first; every other byte unchanged.
std::string escape_html(std::string_view text);

}  // namespace shell
