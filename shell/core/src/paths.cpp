/*
 * Gives PathResolver its default environment lookup through getenv and its executable lookup
 * through the /proc/self/exe link, and derives the app folders from XDG base folders plus the
 * identifier.
 */
#include "shell/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

namespace shell {

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("Failed to locate the executable: {}", ec.message()));
  return exe;
}

PathResolver::PathResolver(std::string identifier)
    : PathResolver(std::move(identifier), process_environment, current_executable) {}

PathResolver::PathResolver(std::string identifier, Environment environment, ExecutableLocator executable)
    : identifier_(std::move(identifier)), environment_(std::move(environment)), executable_(std::move(executable)) {}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  auto base = base_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  auto base = base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> PathResolver::app_log_dir() const {
  auto dir = app_local_data_dir();
  if (!dir) return dir;
  // With XDG_DATA_HOME unset and HOME set to /home/u, this gives
  // /home/u/.local/share/<identifier>/logs.
  return *dir / "logs";
}

}  // namespace shell
