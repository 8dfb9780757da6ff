// The Windows program's entry: the program with its built-in definition.
#include <windows.h>

#include <exception>
#include <string>

#include "config/app_context.hpp"
#include "shell/wide_text.hpp"
#include "windows_program.hpp"

int wmain() {
  try {
    return kelnir::run_windows_program(kelnir::config::create_app_context);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, shell::to_wide(std::string("Kelnir Ostrel stopped: ") + e.what()).c_str(), L"Kelnir Ostrel",
                MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(nullptr, L"Kelnir Ostrel stopped.", L"Kelnir Ostrel", MB_OK | MB_ICONERROR);
  }
  return 101;
}
