#pragma once
// Printing with the Windows tools: `wmic printer get name,default
// /format:csv` for the list, `cmd /C copy /B <file> <destination>` for the
// raw copy. Both are taken from the system folder, never from PATH or the
// working folder, and run without a console window.
#ifdef _WIN32
#include "commands/printer/printer_system.hpp"

namespace kelnir::commands::printer {

class WindowsPrinterSystem final : public PrinterSystem {
 public:
  explicit WindowsPrinterSystem(std::chrono::milliseconds time_limit = PRINTING_TIME_LIMIT) : time_limit_(time_limit) {}

  shell::Result<std::vector<PrinterInfo>> list_printers() override;
  shell::Result<ReceiptFolder> receipt_folder() override;
  // Refuses names the command interpreter would act on (cmd_argument_check.hpp).
  shell::Status check_destination(std::string_view destination) override;
  shell::Result<CopyOutcome> copy_raw(const std::filesystem::path& file, const std::string& destination) override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace kelnir::commands::printer
#endif
