#pragma once
// Paths resolved below one temporary folder as if it were the user's home
// (POSIX systems): settings below root/config, local data below root/data,
// the program at `executable`, so its resources sit beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/paths.hpp"

namespace test_support {

inline shell::PathResolver paths_below(const std::filesystem::path& root, std::string identifier,
                                       std::filesystem::path executable) {
  return shell::PathResolver(
      std::move(identifier),
      [root](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return (root / "config").string();
        if (name == "XDG_DATA_HOME") return (root / "data").string();
        if (name == "HOME") return root.string();
        return std::nullopt;
      },
      [executable = std::move(executable)]() -> shell::Result<std::filesystem::path> { return executable; });
}

}  // namespace test_support
