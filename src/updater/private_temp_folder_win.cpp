/*
 * Makes a new folder under the temporary folder, named by the prefix and six random hex digits. It
 * tries up to 100 names, takes the first one it can create, and then narrows the folder's access
 * through the shell's private-folder routine.
 */
#include <fmt/format.h>

#include <random>
#include <string>
#include <system_error>

#include "shell/private_files.hpp"
#include "updater/package_file.hpp"

namespace kelnir::updater {

shell::Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return shell::fail(ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Masking with 0xffffff keeps 24 bits, so {:06x} always gives six digits; for example, prefix
    // "upd-" and 0x0a3f1c give "upd-0a3f1c".
    const auto folder = temp / fmt::format("{}{:06x}", prefix, random() & 0xffffff);
    // A new folder under the user's own temporary folder, which only the
    // user's profile may enter.
    if (std::filesystem::create_directory(folder, ec)) {
      if (auto narrowed = shell::create_private_folders(folder); !narrowed) return shell::fail(narrowed.error());
      return folder;
    }
    // A false return with no error code means the name is taken, so the loop tries another; any
    // real error ends the attempt.
    if (ec) return shell::fail(ec.message());
  }
  return shell::fail("Failed to make a temporary folder for the update package");
}

}  // namespace kelnir::updater
