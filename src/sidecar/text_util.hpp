#pragma once
// Small text helpers for UTF-8 files and paths shown to people.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/utf8.hpp"

namespace kelnir::sidecar {

using shell::is_valid_utf8;
using shell::trim_unicode_white_space;
// The last `count` characters (code points) of valid UTF-8 text.
std::string_view last_characters(std::string_view text, std::size_t count);
// The whole file when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);
// A path as display text: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);
// A path handed on as text (a program, its argument, a variable): unchanged
// bytes on POSIX systems, where a lossy conversion could name another file;
// UTF-8 from the UTF-16 name on Windows (unpaired surrogates become U+FFFD).
std::string path_text(const std::filesystem::path& path);

}  // namespace kelnir::sidecar
