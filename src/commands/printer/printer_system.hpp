#pragma once
// What printing needs of the operating system: the printer list as the
// tool's comma-separated text, the user's temporary folder, and a raw
// byte-for-byte copy of a file to a printer destination.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

// How a started copy ended.
struct CopyOutcome {
  bool succeeded = false;    // the copy ended with exit code 0
  std::string error_output;  // raw bytes the copy wrote to its error output
};

class PrinterSystem {
 public:
  virtual ~PrinterSystem() = default;

  // Raw standard output of the list tool: an empty line, a header line, then
  // "computer,TRUE|FALSE,name" lines. Error: the tool could not be run.
  virtual shell::Result<std::string> list_printers_csv() = 0;
  // The folder in which the receipt file is written.
  virtual shell::Result<std::filesystem::path> temporary_folder() = 0;
  // Refuses a destination this system cannot hand to its copy safely; the
  // error says why.
  virtual shell::Status check_destination(std::string_view destination) = 0;
  // Copies `file` byte for byte to `destination`. Error: the copy could not
  // be started or waited for ("program not found" when the tool is missing).
  virtual shell::Result<CopyOutcome> copy_raw(const std::filesystem::path& file, const std::string& destination) = 0;
};

// The implementation for the system the program was built for.
std::unique_ptr<PrinterSystem> make_native_printer_system();

}  // namespace kelnir::commands::printer
