#pragma once
// The per-user registry entries of a program on Windows, all under
// HKEY_CURRENT_USER so that no administrator rights are needed:
// - start at login: a value under Software\Microsoft\Windows\CurrentVersion\Run
//   holding the program's command line (the program passes "--minimized");
// - a URL scheme: Software\Classes\<scheme> marked as "URL Protocol" whose
//   open command hands the link to the program as its one argument. The
//   program never registers its scheme itself; the installer does.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::win {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKeyEntry {
 public:
  RunKeyEntry(std::string name, std::filesystem::path executable, std::vector<std::string> args);

  Status enable() const;   // writes (or rewrites) the value
  Status disable() const;  // removes it; absent already counts as done
  Result<bool> is_enabled() const;

  // "\"C:\\...\\program.exe\" --minimized": each part quoted by the rules
  // CommandLineToArgvW reads back.
  std::wstring command_line() const;

 private:
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// Refuses a scheme that is not letters, digits, "+", "-" and "." after a
// letter (RFC 3986): it becomes a registry key name.
Status register_url_scheme(const std::string& scheme, const std::string& description,
                           const std::filesystem::path& executable);
Status unregister_url_scheme(const std::string& scheme);

}  // namespace shell::win
