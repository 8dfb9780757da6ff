/*
 * Small file and text helpers for the updater tests: a fresh, uniquely named temporary folder,
 * reading and writing whole files in binary, and padded base64 through libsodium.
 */
#include "test_files.hpp"

#include <sodium.h>

#include <fstream>
#include <random>
#include <sstream>

namespace kelnir::updater::testing {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> pick;
  for (;;) {
    auto dir = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(pick(random)));
    // create_directories returns false when the folder already exists, so a clash with an earlier
    // name just draws another random suffix.
    if (std::filesystem::create_directories(dir)) return dir;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string base64(const std::string& bytes) {
  // ENCODED_LEN includes the terminating zero that sodium_bin2base64 writes, so the string is
  // sized for it first and trimmed afterwards.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace kelnir::updater::testing
