#pragma once
// Runs a command-line tool directly (no shell): arguments go to it as given,
// one element each; standard input is empty, both outputs are collected in
// full, and the call waits for the tool to end.
#ifndef _WIN32
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

struct ToolRun {
  bool exited_normally = false;  // false: ended by a signal
  int exit_code = 0;
  std::string standard_output;
  std::string error_output;

  bool succeeded() const { return exited_normally && exit_code == 0; }
};

// `program` is looked up on PATH when it has no slash. `environment_overrides`
// ("NAME=value") replace or add to the inherited environment. Error: the tool
// could not be started or waited for; "program not found" when it is missing.
shell::Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment_overrides = {});

}  // namespace kelnir::commands::printer
#endif
