#pragma once
// Start at login on Linux desktops: an XDG autostart entry
// "<config home>/autostart/<identifier>.desktop" that starts the program with
// its launch arguments (the program passes "--minimized").
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::gtk {

class AutostartEntry {
 public:
  AutostartEntry(std::filesystem::path autostart_folder, std::string identifier, std::string app_name,
                 std::filesystem::path executable, std::vector<std::string> args);

  Status enable() const;   // writes (or rewrites) the entry
  Status disable() const;  // removes it; absent already counts as done
  Result<bool> is_enabled() const;

  const std::filesystem::path& file() const { return file_; }
  // The entry's text; fails for a program path or argument that a desktop
  // entry cannot carry (control characters).
  Result<std::string> text() const;

 private:
  std::filesystem::path file_;
  std::string app_name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// "$XDG_CONFIG_HOME/autostart", or "~/.config/autostart".
Result<std::filesystem::path> default_autostart_folder();

// Quotes one Exec argument by the desktop-entry rules.
std::string quote_exec_argument(const std::string& arg);

}  // namespace shell::gtk
