/*
 * Reads a whole file into a string in binary mode, opening it with the wide-character call on
 * Windows.
 */
#include "shell/read_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace shell {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[8192];
  // fread returns 0 both at end of file and on error; the ferror check below tells the two apart.
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  // A folder opens fine and fails on the first read (EISDIR).
  if (std::ferror(file.get())) return fail(std::strerror(errno));
  return bytes;
}

}  // namespace shell
