#pragma once
// Whole-file read for the GTK back end: any failure reads as nothing.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/read_file.hpp"

namespace shell::gtk::detail {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace shell::gtk::detail
