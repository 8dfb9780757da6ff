#pragma once
// Runs a Windows tool by its full path with a ready-made command line, with
// no console window: standard input empty, both outputs collected in full,
// waiting for the tool to end, up to a time limit.
#ifdef _WIN32
#include <chrono>
#include <filesystem>
#include <string>

#include "shell/result.hpp"
#include "shell/wide_text.hpp"

namespace kelnir::commands::printer {

struct WindowsToolRun {
  unsigned long exit_code = 0;
  bool timed_out = false;       // still running after the time limit: ended, outputs partial
  std::string standard_output;  // raw bytes
  std::string error_output;     // raw bytes
};

// Error: the tool could not be started or waited for; "program not found"
// when `application` does not exist. An empty `working_folder` keeps this
// process's. A tool still running after `time_limit` is ended.
shell::Result<WindowsToolRun> run_windows_tool(const std::wstring& application, std::wstring command_line,
                                               const std::filesystem::path& working_folder,
                                               std::chrono::milliseconds time_limit);

using shell::to_utf8;
using shell::to_wide;

}  // namespace kelnir::commands::printer
#endif
