#pragma once
// Reads a file the program finds beside it (the tray icon) only when it is
// a regular file of bounded size: a FIFO there hung the start, a link to
// /dev/zero filled the memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "shell/result.hpp"

namespace kelnir {

struct BoundedRead {
  bool missing = false;  // no such file: nothing worth a log line
  std::vector<std::uint8_t> bytes;
};

// The file's bytes; an error naming why it was not read (not a regular
// file, larger than `max_bytes`, the system's message).
shell::Result<BoundedRead> read_bounded_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kelnir
