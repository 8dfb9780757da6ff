#pragma once
// What printing needs of the operating system: the printer list, a folder
// for the receipt file, and a raw byte-for-byte copy of a file to a printer
// destination. Every call waits on the printing system for a bounded time.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/printer/printer_info.hpp"
#include "shell/result.hpp"

namespace kelnir::commands::printer {

// How long one list or one copy may wait for the printing system's tools; a
// tool still running then is ended and the call answers no_answer_text().
inline constexpr std::chrono::milliseconds PRINTING_TIME_LIMIT = std::chrono::seconds(20);

// How a started copy ended.
struct CopyOutcome {
  bool succeeded = false;    // the copy ended with exit code 0
  std::string error_output;  // raw bytes the copy wrote to its error output
};

// Where the receipt file of one call is written.
struct ReceiptFolder {
  std::filesystem::path path;
  bool made_for_this_call = false;  // then removed, empty, once the file is gone
};

class PrinterSystem {
 public:
  virtual ~PrinterSystem() = default;

  // The printers the system knows, in its order, named exactly as the system
  // names them; empty when the list tool cannot be run. Error: the printing
  // system did not answer in time.
  virtual shell::Result<std::vector<PrinterInfo>> list_printers() = 0;
  // The folder in which the receipt file is written.
  virtual shell::Result<ReceiptFolder> receipt_folder() = 0;
  // Refuses a destination this system cannot hand to its copy safely; the
  // error says why.
  virtual shell::Status check_destination(std::string_view destination) = 0;
  // Copies `file` byte for byte to `destination`. Error: the copy could not
  // be started or waited for ("program not found" when the tool is missing),
  // or the printing system did not answer in time.
  virtual shell::Result<CopyOutcome> copy_raw(const std::filesystem::path& file, const std::string& destination) = 0;
};

// "the printing system did not answer within {}": the error of a call that
// waited `limit` in vain.
std::string no_answer_text(std::chrono::milliseconds limit);

// The implementation for the system the program was built for.
std::unique_ptr<PrinterSystem> make_native_printer_system();

}  // namespace kelnir::commands::printer
