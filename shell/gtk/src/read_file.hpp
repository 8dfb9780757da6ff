#pragma once
// Whole-file read without iostream iterators.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace shell::gtk::detail {

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::string out;
  char buf[8192];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  if (std::ferror(f.get())) return std::nullopt;
  return out;
}

}  // namespace shell::gtk::detail
