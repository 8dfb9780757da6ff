#pragma once
// The named base folders a page may refer to ("$APPDATA", "$HOME", ...), as
// the file-system scope patterns and the path facility write them, resolved
// on Linux by the XDG rules and on Windows from the user's known folders.
// The resolver only computes paths.
#include <array>
#include <filesystem>
#include <string_view>

#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace shell {

namespace base_dir {
inline constexpr std::string_view app_cache = "$APPCACHE";
inline constexpr std::string_view app_config = "$APPCONFIG";
inline constexpr std::string_view app_data = "$APPDATA";
inline constexpr std::string_view app_local_data = "$APPLOCALDATA";
inline constexpr std::string_view app_log = "$APPLOG";
inline constexpr std::string_view audio = "$AUDIO";
inline constexpr std::string_view cache = "$CACHE";
inline constexpr std::string_view config = "$CONFIG";
inline constexpr std::string_view data = "$DATA";
inline constexpr std::string_view desktop = "$DESKTOP";
inline constexpr std::string_view document = "$DOCUMENT";
inline constexpr std::string_view download = "$DOWNLOAD";
inline constexpr std::string_view exe = "$EXE";
inline constexpr std::string_view font = "$FONT";
inline constexpr std::string_view home = "$HOME";
inline constexpr std::string_view local_data = "$LOCALDATA";
inline constexpr std::string_view log = "$LOG";
inline constexpr std::string_view picture = "$PICTURE";
inline constexpr std::string_view public_share = "$PUBLIC";
inline constexpr std::string_view resource = "$RESOURCE";
inline constexpr std::string_view runtime = "$RUNTIME";
inline constexpr std::string_view temp = "$TEMP";
inline constexpr std::string_view templates = "$TEMPLATE";
inline constexpr std::string_view video = "$VIDEO";
inline constexpr std::array all{app_cache,    app_config, app_data, app_local_data, app_log,   audio,
                                cache,        config,     data,     desktop,        document,  download,
                                exe,          font,       home,     local_data,     log,       picture,
                                public_share, resource,   runtime,  temp,           templates, video};
}  // namespace base_dir

// The folder a variable names ("$APPDATA" or "APPDATA"). On Linux the
// application's configuration and roaming data are one folder
// (<config>/<identifier>), its local data <data>/<identifier>, its cache
// <cache>/<identifier> and its logs <local data>/logs. The user folders
// (audio, desktop, ...) come from $XDG_CONFIG_HOME/user-dirs.dirs, else the
// usual folder under HOME. "$LOG" (a system-wide log folder of the user)
// has no meaning on Linux and "$RUNTIME" exists only while XDG_RUNTIME_DIR
// is set: both answer an error then, as does an unknown name.
// On Windows the application's folders are those of the resolver (its cache
// is its local data folder), "$TEMP" is the user's temporary folder, and the
// others are known folders: "$HOME" the profile, "$CONFIG" and "$DATA" the
// roaming application data, "$LOCALDATA" and "$CACHE" the local one, "$PUBLIC"
// the public folder and the user folders (audio, desktop, ...) their own.
// "$EXE", "$FONT", "$LOG" and "$RUNTIME" have no per-user folder there and
// answer an error.
Result<std::filesystem::path> base_directory(const PathResolver& resolver, std::string_view variable);

}  // namespace shell
