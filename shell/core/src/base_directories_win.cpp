// Windows base folders: the user's known folders, wherever the user or an
// administrator moved them. Neither HOME nor the XDG variables play a part.
#include "shell/base_directories.hpp"

#include <windows.h>
#include <knownfolders.h>

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "known_folder_win.hpp"

namespace shell {
namespace {

struct KnownBase {
  std::string_view variable;
  const KNOWNFOLDERID& folder;
};

const KnownBase kKnownBases[] = {
    {base_dir::audio, FOLDERID_Music},
    {base_dir::cache, FOLDERID_LocalAppData},
    {base_dir::config, FOLDERID_RoamingAppData},
    {base_dir::data, FOLDERID_RoamingAppData},
    {base_dir::desktop, FOLDERID_Desktop},
    {base_dir::document, FOLDERID_Documents},
    {base_dir::download, FOLDERID_Downloads},
    {base_dir::home, FOLDERID_Profile},
    {base_dir::local_data, FOLDERID_LocalAppData},
    {base_dir::picture, FOLDERID_Pictures},
    {base_dir::public_share, FOLDERID_Public},
    {base_dir::templates, FOLDERID_Templates},
    {base_dir::video, FOLDERID_Videos},
};

Result<std::filesystem::path> temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    return fail(fmt::format("Could not determine the temporary folder: {}",
                            std::system_category().message(static_cast<int>(::GetLastError()))));
  }
  std::wstring folder(buffer, length);
  // The answer ends in a separator; the other folders do not.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return std::filesystem::path(folder);
}

}  // namespace

Result<std::filesystem::path> base_directory(const PathResolver& resolver, std::string_view variable) {
  std::string name(variable.starts_with('$') ? variable : std::string("$") + std::string(variable));
  namespace b = base_dir;
  if (name == b::app_config || name == b::app_data) return resolver.app_data_dir();
  // The cache of the application sits with its local data, as the user's cache is the local folder.
  if (name == b::app_local_data || name == b::app_cache) return resolver.app_local_data_dir();
  if (name == b::app_log) return resolver.app_log_dir();
  if (name == b::resource) return resolver.resource_dir();
  if (name == b::temp) return temp_folder();
  for (const auto& known : kKnownBases) {
    if (name == known.variable) return detail::known_folder(known.folder);
  }
  // No per-user folder of Windows stands for these.
  if (name == b::exe || name == b::font || name == b::log || name == b::runtime)
    return fail(fmt::format("The folder {} has no meaning on this platform", name));
  return fail(fmt::format("Unknown base folder {}", variable));
}

}  // namespace shell
