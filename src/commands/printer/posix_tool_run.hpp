#pragma once
// Runs a command-line tool directly (no shell): arguments go to it as given,
// one element each; standard input is empty, both outputs are collected in
// full, and the call waits for the tool to end, up to a deadline.
#ifndef _WIN32
#include <chrono>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

struct ToolRun {
  bool exited_normally = false;  // false: ended by a signal
  int exit_code = 0;
  bool timed_out = false;  // still running at the deadline: ended, outputs partial
  std::string standard_output;
  std::string error_output;

  bool succeeded() const { return exited_normally && exit_code == 0 && !timed_out; }
};

// `program` is looked up on PATH when it has no slash. `environment_overrides`
// ("NAME=value") replace or add to the inherited environment. The tool runs
// in a process group of its own; a tool still running at `deadline` is ended
// with everything it started in that group, and the run comes back with
// `timed_out`. Error: the tool could not be started or waited for; "program
// not found" when it is missing.
shell::Result<ToolRun> run_tool(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment_overrides,
                                std::chrono::steady_clock::time_point deadline);

// Ends every tool still running, at once, and starts no more (the program is
// ending: nobody waits for their answers, and a tool stuck on an unanswering
// printing system would outlive the program). Their runs come back with
// `timed_out`; later runs fail.
void end_running_tools();

}  // namespace kelnir::commands::printer
#endif
