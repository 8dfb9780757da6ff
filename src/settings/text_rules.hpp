#pragma once
// Small text rules of the settings commands.
#include <cstddef>
#include <string_view>

#include "shell/utf8.hpp"

namespace kelnir::settings {

// Bounds of the stored texts. The API address goes into the local server's
// environment, where Linux takes at most 128 KiB per string (a longer one
// made every later start fail); the others only into the two files. No real
// address, id or credential comes near them.
inline constexpr std::size_t MAX_URL_BYTES = 4096;
inline constexpr std::size_t MAX_ID_BYTES = 1024;
inline constexpr std::size_t MAX_CREDENTIAL_BYTES = 4096;

// Removes every character of the Unicode White_Space set from both ends.
using shell::trim_unicode_white_space;
// Removes every trailing '/', nothing else.
std::string_view strip_trailing_slashes(std::string_view text);
// Begins with "http://" or "https://", byte for byte.
bool has_http_scheme(std::string_view text);

}  // namespace kelnir::settings
