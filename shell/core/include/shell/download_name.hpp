#pragma once
// How a download is named in the download folder, on every platform.
#include <string>
#include <string_view>

namespace shell {

// "name.ext", then "name (1).ext", "name (2).ext" ...: the candidate names
// for a suggested name, the n-th of them. A suggested name is reduced to its
// last path component; an empty or dot name becomes "download".
std::string download_name(std::string_view suggested, int n);

}  // namespace shell
