/*
 * Writes, removes and checks an XDG autostart desktop entry named "<identifier>.desktop" in an
 * autostart folder. text builds the entry, quoting the executable and each argument and refusing
 * control characters. enable writes that text to a ".tmp" file beside the entry, sets its mode,
 * then renames it into place. disable deletes the entry, and is_enabled tests whether it exists as
 * a regular file.
 */
#include "shell/gtk/autostart_entry.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace shell::gtk {
namespace {

// Control characters are the bytes below 0x20 and DEL; a newline would end the Exec line and start
// a key of its own.
bool has_control_character(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::string quote_exec_argument(const std::string& arg) {
  // Inside double quotes the desktop-entry format needs `"`, `` ` ``, `$` and
  // `\` escaped; `%` is a field code everywhere and is doubled.
  std::string out = "\"";
  // Example: a"b%c becomes "a\"b%%c" after this loop, then "a\\"b%%c" once the backslashes are
  // doubled below.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  // The key's value is itself a string value whose backslashes are escaped.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

Result<std::filesystem::path> default_autostart_folder() {
  // Only absolute values count; an empty or relative XDG_CONFIG_HOME falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / "autostart";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".config" / "autostart";
  return fail("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
}

AutostartEntry::AutostartEntry(std::filesystem::path autostart_folder, std::string identifier, std::string app_name,
                               std::filesystem::path executable, std::vector<std::string> args)
    : file_(std::move(autostart_folder) / (identifier + ".desktop")),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

Result<std::string> AutostartEntry::text() const {
  std::string exec = quote_exec_argument(executable_.string());
  if (has_control_character(executable_.string())) return fail("program path cannot be put in an autostart entry");
  for (const auto& a : args_) {
    if (has_control_character(a)) return fail("argument cannot be put in an autostart entry");
    exec += ' ' + quote_exec_argument(a);
  }
  std::string name = app_name_;
  // A bad display name does not fail the entry; a fixed name replaces it.
  if (has_control_character(name)) name = "Application";
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + exec +
         "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
}

Status AutostartEntry::enable() const {
  auto content = text();
  if (!content) return fail(content.error());
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail("Failed to create " + file_.parent_path().string() + ": " + ec.message());
  // Writing beside the target and renaming means the entry is replaced in one step; a failed write
  // leaves any earlier entry as it was.
  auto tmp = file_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *content;
    // Flushing before the check makes a failed write show up in the stream's state here.
    out.flush();
    if (!out) return fail("Failed to write " + tmp.string());
  }
  // Whatever the umask: another user who could write it would choose what
  // runs at this user's next login.
  namespace p = std::filesystem;
  // Mode 0644: only the owner can write.
  p::permissions(tmp, p::perms::owner_read | p::perms::owner_write | p::perms::group_read | p::perms::others_read,
                 p::perm_options::replace, ec);
  if (ec) return fail("Failed to write " + tmp.string() + ": " + ec.message());
  std::filesystem::rename(tmp, file_, ec);
  if (ec) return fail("Failed to write " + file_.string() + ": " + ec.message());
  return {};
}

Status AutostartEntry::disable() const {
  std::error_code ec;
  // Removing a missing file is not an error, so disabling an entry that was never enabled
  // succeeds.
  std::filesystem::remove(file_, ec);
  if (ec) return fail("Failed to remove " + file_.string() + ": " + ec.message());
  return {};
}

Result<bool> AutostartEntry::is_enabled() const {
  std::error_code ec;
  bool present = std::filesystem::is_regular_file(file_, ec);
  // A missing file or folder gives false; only other failures are reported.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return present;
}

}  // namespace shell::gtk
