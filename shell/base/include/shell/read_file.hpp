#pragma once
// Whole-file reads that answer every failure as a value: a missing file, a
// folder in its place, a read error. (Stream iterators over a file throw on a
// read error, whatever the stream's exception mask says.)
#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace shell {

// The file's bytes, or the system's message for why they cannot be read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace shell
