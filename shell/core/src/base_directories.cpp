/*
 * Resolves base folder names such as $HOME, $CACHE or $DOCUMENT to paths on XDG-style desktops.
 * Most names come from the resolver's XDG base folders or its application folders. Home must be an
 * absolute HOME, and temp falls back to /tmp. The user folders (music, desktop and the rest) are
 * read from user-dirs.dirs under the config base, with a plain folder under home when no usable
 * entry exists. The name may be given with or without its leading '$'.
 */
#include "shell/base_directories.hpp"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace shell {
namespace {

// The value of one XDG_<key>_DIR line of user-dirs.dirs ("$HOME/Music" or an
// absolute path); nullopt when the file or the line is missing or odd.
std::optional<std::filesystem::path> user_dir_from_file(const PathResolver& resolver, std::string_view key,
                                                        const std::filesystem::path& home) {
  // Without a config base, the file cannot be located, and the caller uses its fallback folder.
  auto config = resolver.base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  const auto file = *config / "user-dirs.dirs";
  std::error_code ec;
  // Files over 64 KiB are skipped, and so is any path whose type or size cannot be read (ec set),
  // which keeps a huge or odd file from being read line by line.
  if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > 64 * 1024 || ec)
    return std::nullopt;
  std::ifstream in(file);
  const std::string prefix = fmt::format("XDG_{}_DIR=\"", key);
  std::string line;
  while (in && std::getline(in, line)) {
    // Only lines of the form XDG_KEY_DIR="value" count, with the closing quote as the last
    // character, so a trailing comment or carriage return makes the line not count.
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // For "$HOME/Music", substr(5) gives "/Music", whose relative_path "Music" is then joined to
    // home.
    if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (std::filesystem::path(value).is_absolute()) return std::filesystem::path(value);
    // The first line with the key decides: a relative value gives nullopt rather than a search for
    // a later line.
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::filesystem::path> home_dir(const PathResolver& resolver) {
  // A HOME that is relative or missing counts as unset.
  if (auto home = resolver.variable("HOME"); home && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home);
  return fail("Could not determine the user folder: HOME is not set");
}

Result<std::filesystem::path> user_dir(const PathResolver& resolver, std::string_view key, std::string_view fallback) {
  auto home = home_dir(resolver);
  if (!home) return home;
  // When user-dirs.dirs has no usable entry, the fallback name is joined to home, for example
  // "Music" gives home/Music.
  if (auto from_file = user_dir_from_file(resolver, key, *home)) return *from_file;
  return *home / fallback;
}

// An error in `base` is passed on unchanged, so the base folder's failure message reaches the
// caller.
Result<std::filesystem::path> below(Result<std::filesystem::path> base, std::string_view child) {
  if (!base) return base;
  return *base / child;
}

}  // namespace

Result<std::filesystem::path> base_directory(const PathResolver& resolver, std::string_view variable) {
  // "home" and "$home" are treated alike, since a '$' is added only when missing.
  std::string name(variable.starts_with('$') ? variable : std::string("$") + std::string(variable));
  namespace b = base_dir;
  if (name == b::app_config || name == b::app_data) return resolver.app_data_dir();
  if (name == b::app_local_data) return resolver.app_local_data_dir();
  // The application cache is the user's cache base plus the application identifier.
  if (name == b::app_cache) return below(resolver.base_dir("XDG_CACHE_HOME", ".cache"), resolver.identifier());
  if (name == b::app_log) return resolver.app_log_dir();
  if (name == b::cache) return resolver.base_dir("XDG_CACHE_HOME", ".cache");
  if (name == b::config) return resolver.base_dir("XDG_CONFIG_HOME", ".config");
  if (name == b::data || name == b::local_data) return resolver.base_dir("XDG_DATA_HOME", ".local/share");
  if (name == b::font) return below(resolver.base_dir("XDG_DATA_HOME", ".local/share"), "fonts");
  if (name == b::exe) return resolver.base_dir("XDG_BIN_HOME", ".local/bin");
  if (name == b::home) return home_dir(resolver);
  if (name == b::resource) return resolver.resource_dir();
  // TMPDIR is used only when it is absolute. Otherwise this is /tmp, so $TEMP never fails here.
  if (name == b::temp) {
    if (auto tmp = resolver.variable("TMPDIR"); tmp && std::filesystem::path(*tmp).is_absolute())
      return std::filesystem::path(*tmp);
    return std::filesystem::path("/tmp");
  }
  if (name == b::runtime) {
    if (auto run = resolver.variable("XDG_RUNTIME_DIR"); run && std::filesystem::path(*run).is_absolute())
      return std::filesystem::path(*run);
    return fail("The runtime folder is unknown: XDG_RUNTIME_DIR is not set");
  }
  if (name == b::audio) return user_dir(resolver, "MUSIC", "Music");
  if (name == b::desktop) return user_dir(resolver, "DESKTOP", "Desktop");
  if (name == b::document) return user_dir(resolver, "DOCUMENTS", "Documents");
  if (name == b::download) return user_dir(resolver, "DOWNLOAD", "Downloads");
  if (name == b::picture) return user_dir(resolver, "PICTURES", "Pictures");
  if (name == b::public_share) return user_dir(resolver, "PUBLICSHARE", "Public");
  if (name == b::templates) return user_dir(resolver, "TEMPLATES", "Templates");
  if (name == b::video) return user_dir(resolver, "VIDEOS", "Videos");
  // $LOG is a known name that has no folder here, so it fails with its own message, not "Unknown
  // base folder".
  if (name == b::log) return fail("The folder $LOG has no meaning on this platform");
  return fail(fmt::format("Unknown base folder {}", variable));
}

}  // namespace shell
