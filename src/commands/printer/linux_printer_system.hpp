#pragma once
// Printing through CUPS's command-line tools, each run without a shell:
// `lpstat -a` and `lpstat -d` give the printer list, `lp -d <name> -o raw`
// sends the receipt unchanged; the destination "LPT1" is the first parallel
// port, written to byte for byte. The receipt file goes into a fresh folder
// of this user's alone in the temporary folder.
#ifndef _WIN32
#include <filesystem>

#include "commands/printer/printer_system.hpp"

namespace kelnir::commands::printer {

inline constexpr std::string_view LINUX_PARALLEL_PORT = "/dev/lp0";

class LinuxPrinterSystem final : public PrinterSystem {
 public:
  explicit LinuxPrinterSystem(std::filesystem::path parallel_port = std::filesystem::path(LINUX_PARALLEL_PORT),
                              std::chrono::milliseconds time_limit = PRINTING_TIME_LIMIT)
      : parallel_port_(std::move(parallel_port)), time_limit_(time_limit) {}

  shell::Result<std::vector<PrinterInfo>> list_printers() override;
  shell::Result<ReceiptFolder> receipt_folder() override;
  shell::Status check_destination(std::string_view destination) override;
  shell::Result<CopyOutcome> copy_raw(const std::filesystem::path& file, const std::string& destination) override;

 private:
  std::filesystem::path parallel_port_;
  std::chrono::milliseconds time_limit_;
};

}  // namespace kelnir::commands::printer
#endif
