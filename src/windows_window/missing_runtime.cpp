/*
 * Builds and shows the box for a missing WebView2 runtime. The fixed explanation comes first, and
 * the loader's detail, converted to wide text, follows after a blank line.
 */
#include "missing_runtime.hpp"

#include <windows.h>

#include "shell/wide_text.hpp"

namespace kelnir {

std::wstring missing_runtime_text(const std::string& detail) {
  return L"Kelnir Ostrel needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
         L"installed on this computer.\n\n"
         L"Install the Evergreen WebView2 Runtime from Microsoft (\"Microsoft Edge WebView2 Runtime\", "
         L"the Evergreen Bootstrapper or Standalone Installer for x64), then start Kelnir Ostrel again.\n\n" +
         shell::to_wide(detail);
}

void show_missing_runtime(const std::string& detail) {
  // With no owner window the box stands alone, and MB_SETFOREGROUND brings it to the front.
  MessageBoxW(nullptr, missing_runtime_text(detail).c_str(), L"Kelnir Ostrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace kelnir
