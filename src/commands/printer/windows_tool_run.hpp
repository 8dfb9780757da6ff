#pragma once
// Runs a Windows tool by its full path with a ready-made command line, with
// no console window: standard input empty, both outputs collected in full,
// waiting for the tool to end.
#ifdef _WIN32
#include <string>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

struct WindowsToolRun {
  unsigned long exit_code = 0;
  std::string standard_output;  // raw bytes
  std::string error_output;     // raw bytes
};

// Error: the tool could not be started or waited for; "program not found"
// when `application` does not exist.
shell::Result<WindowsToolRun> run_windows_tool(const std::wstring& application, std::wstring command_line);

// UTF-8 and UTF-16 conversions for command lines and paths.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace kelnir::commands::printer
#endif
