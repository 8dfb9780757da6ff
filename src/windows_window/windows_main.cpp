// The Windows program's entry: the program with its built-in definition.
#include <windows.h>

#include <exception>
#include <string>

#include "config/app_context.hpp"
#include "shell/boundary_guard.hpp"
#include "shell/wide_text.hpp"
#include "windows_program.hpp"

namespace {

// A fault that ends the program is told to the user in a box; the entry's
// guard then logs it and answers 101.
int run_program_telling_faults() {
  try {
    return kelnir::run_windows_program(kelnir::config::create_app_context);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, shell::to_wide(std::string("Kelnir Ostrel stopped: ") + e.what()).c_str(), L"Kelnir Ostrel",
                MB_OK | MB_ICONERROR);
    throw;
  } catch (...) {
    MessageBoxW(nullptr, L"Kelnir Ostrel stopped.", L"Kelnir Ostrel", MB_OK | MB_ICONERROR);
    throw;
  }
}

}  // namespace

int wmain() { return shell::guard_boundary("program entry", 101, run_program_telling_faults); }
