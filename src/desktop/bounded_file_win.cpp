/*
 * Reads a regular file, refusing it when it is larger than max_bytes, using only the standard
 * library; a missing file gives missing set and no bytes.
 */
#include "bounded_file.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace kelnir {

shell::Result<BoundedRead> read_bounded_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Checked before ec, so a missing file is reported as missing rather than as a failure.
  if (status.type() == std::filesystem::file_type::not_found) return BoundedRead{true, {}};
  if (ec) return shell::fail(ec.message());
  if (!std::filesystem::is_regular_file(status)) return shell::fail("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell::fail("the file cannot be opened");
  BoundedRead read;
  // One byte beyond the bound tells a file larger than allowed.
  read.bytes.resize(max_bytes + 1);
  // A short read only sets eof and fail, so only bad() counts as an error. gcount gives the bytes
  // read: with max_bytes 4, a 5-byte file fills all 5 and is refused.
  in.read(reinterpret_cast<char*>(read.bytes.data()), static_cast<std::streamsize>(read.bytes.size()));
  if (in.bad()) return shell::fail("the file cannot be read");
  const auto filled = static_cast<std::size_t>(in.gcount());
  if (filled > max_bytes) return shell::fail(fmt::format("larger than {} bytes", max_bytes));
  read.bytes.resize(filled);
  return read;
}

}  // namespace kelnir
