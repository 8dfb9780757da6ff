/*
 * Makes a new folder under the system temporary folder: mkdtemp replaces the six trailing X
 * characters of the prefix with a unique suffix and creates the folder, or fails with errno's
 * text.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "updater/package_file.hpp"

namespace kelnir::updater {

shell::Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return shell::fail(ec.message());
  std::string folder = (temp / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(folder.data()) == nullptr) return shell::fail(std::strerror(errno));
  return std::filesystem::path(folder);
}

}  // namespace kelnir::updater
