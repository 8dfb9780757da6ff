#include "shell/webview2/process_shell_plugins.hpp"

#include <windows.h>
#include <shellapi.h>

#include "shell/wide_text.hpp"

namespace shell::webview2 {

Status ShellPlugin::open(const std::string& address) {
  if (auto allowed = check_openable_address(address); !allowed) return allowed;
  const auto done = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute answers a number above 32 when it started the handler.
  if (done <= 32) return fail("Failed to open " + address + ": " + last_windows_error_text());
  return {};
}

}  // namespace shell::webview2
