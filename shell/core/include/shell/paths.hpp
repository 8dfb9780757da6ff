#pragma once
// Per-user folders of the application (Linux: XDG rules; Windows: the
// roaming and local application-data known folders). The resolver only
// computes paths; it creates nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

class PathResolver {
 public:
  // Reads one environment variable; nullopt when unset.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;
  // The path of the running executable.
  using ExecutableLocator = std::function<Result<std::filesystem::path>()>;

  PathResolver() = default;
  // Uses the process environment and /proc/self/exe (Windows: the module's
  // file name).
  explicit PathResolver(std::string identifier);
  PathResolver(std::string identifier, Environment environment, ExecutableLocator executable);

  Result<std::filesystem::path> app_data_dir()
      const;  // $XDG_CONFIG_HOME|~/.config/<identifier>, %APPDATA%\<identifier>
  Result<std::filesystem::path> app_local_data_dir()
      const;  // $XDG_DATA_HOME|~/.local/share/<identifier>, %LOCALAPPDATA%\<identifier>
  Result<std::filesystem::path> app_log_dir() const;   // local data dir / "logs"
  Result<std::filesystem::path> resource_dir() const;  // folder of the executable

  const std::string& identifier() const { return identifier_; }

  // An XDG base folder: the variable when it holds an absolute path, else
  // HOME/home_relative (the Linux folders; Windows uses its known folders).
  Result<std::filesystem::path> base_dir(std::string_view xdg_variable, std::string_view home_relative) const;
  // One variable of the resolver's environment; nullopt when unset or empty.
  std::optional<std::string> variable(std::string_view name) const;

 private:
  std::string identifier_;
  Environment environment_;
  ExecutableLocator executable_;
};

// Default helpers, also used by the process launcher.
std::optional<std::string> process_environment(std::string_view name);
Result<std::filesystem::path> current_executable();

}  // namespace shell
