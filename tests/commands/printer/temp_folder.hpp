#pragma once
// A fresh folder per test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_folder.hpp"

namespace kelnir::commands::printer::testing {

// The shared temporary folder; `name_part` becomes part of its name.
struct TempFolder : test_support::TempFolder {
  explicit TempFolder(const std::string& name_part = "") : test_support::TempFolder("kelnir_printer_" + name_part) {}
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kelnir::commands::printer::testing
