// The resolver's pieces that are the same on every platform: the environment
// lookups (the XDG-style base folders are read through them) and the
// resource folder beside the executable.
#include "shell/paths.hpp"

#include <fmt/format.h>

namespace shell {

Result<std::filesystem::path> PathResolver::resource_dir() const {
  if (!executable_) return fail("Failed to locate the executable: no locator");
  auto exe = executable_();
  if (!exe) return exe;
  return exe->parent_path();
}

// XDG base folders: the variable when it holds an absolute path (the XDG
// rules say relative values are to be ignored), else the default under HOME.
Result<std::filesystem::path> PathResolver::base_dir(std::string_view xdg_variable,
                                                     std::string_view home_relative) const {
  auto read = [&](std::string_view name) { return variable(name); };
  if (auto xdg = read(xdg_variable); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = read("HOME")) return std::filesystem::path(*home) / home_relative;
  return fail(fmt::format("Could not determine the user folder: neither {} nor HOME is set", xdg_variable));
}

std::optional<std::string> PathResolver::variable(std::string_view name) const {
  if (!environment_) return std::nullopt;
  auto v = environment_(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace shell
