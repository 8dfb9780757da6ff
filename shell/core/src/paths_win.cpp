// Windows folders: the roaming and local application-data known folders and
// the executable's own path, all read as UTF-16. The environment plays no
// part in the folders: the known folders are where the user's profile really
// is, wherever it was moved.
#include "shell/paths.hpp"

#include <windows.h>
#include <knownfolders.h>

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "known_folder_win.hpp"
#include "shell/wide_text.hpp"

namespace shell {

std::optional<std::string> process_environment(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(length);
  return to_utf8(value);
}

Result<std::filesystem::path> current_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return fail(fmt::format("Failed to locate the executable: {}",
                              std::system_category().message(static_cast<int>(GetLastError()))));
    }
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

PathResolver::PathResolver(std::string identifier)
    : PathResolver(std::move(identifier), process_environment, current_executable) {}

PathResolver::PathResolver(std::string identifier, Environment environment, ExecutableLocator executable)
    : identifier_(std::move(identifier)), environment_(std::move(environment)), executable_(std::move(executable)) {}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  auto base = detail::known_folder(FOLDERID_RoamingAppData);
  if (!base) return base;
  return *base / to_wide(identifier_);
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  auto base = detail::known_folder(FOLDERID_LocalAppData);
  if (!base) return base;
  return *base / to_wide(identifier_);
}

Result<std::filesystem::path> PathResolver::app_log_dir() const {
  auto dir = app_local_data_dir();
  if (!dir) return dir;
  return *dir / L"logs";
}

}  // namespace shell
