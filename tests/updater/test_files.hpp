#pragma once
// Files and texts for the updater tests, on every system.
#include <filesystem>
#include <string>

namespace kelnir::updater::testing {

// A new folder in the temporary folder, its name beginning with `prefix`.
std::filesystem::path make_temp_dir(const std::string& prefix);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
// Standard base64 with padding (libsodium).
std::string base64(const std::string& bytes);

}  // namespace kelnir::updater::testing
