#include "commands/printer/printer_commands.hpp"

#include <fmt/format.h>

#include <system_error>

#include "commands/printer/printer_list_parser.hpp"
#include "commands/printer/printer_text.hpp"
#include "commands/printer/receipt_file.hpp"
#include "shell/log.hpp"

namespace kelnir::commands::printer {

std::vector<PrinterInfo> list_printers(PrinterSystem& system) {
  auto output = system.list_printers_csv();
  if (!output) return {};
  return parse_printer_list(decode_utf8_lossy(*output));
}

PrintResult print_receipt(PrinterSystem& system, const PrintReceiptPayload& payload) {
  // The length only: the receipt itself (names, amounts) stays out of logs.
  shell::log::info(PRINTER_LOG_TARGET, "Print receipt requested (printer: {}, content length: {})",
                   debug_optional_text(payload.printer_name), payload.content.size());

  const std::string destination = payload.printer_name.value_or(std::string(DEFAULT_PRINTER_DESTINATION));
  // A destination the copy would misread is refused before anything is
  // written or run.
  if (auto allowed = system.check_destination(destination); !allowed)
    return {false, fmt::format("Failed to execute print command: {}", allowed.error())};

  auto folder = system.temporary_folder();
  if (!folder) return {false, fmt::format("Failed to write temp file: {}", folder.error())};
  const std::filesystem::path file = *folder / RECEIPT_FILE_NAME;
  if (auto written = write_receipt_file(file, payload.content); !written)
    return {false, fmt::format("Failed to write temp file: {}", written.error())};

  auto copied = system.copy_raw(file, destination);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);

  if (!copied) return {false, fmt::format("Failed to execute print command: {}", copied.error())};
  if (copied->succeeded) return {true, "Print job submitted"};
  return {false, fmt::format("Print failed: {}", decode_utf8_lossy(copied->error_output))};
}

std::string list_printers_json() {
  auto system = make_native_printer_system();
  return serialize_printer_list(list_printers(*system));
}

std::string print_receipt_json(PrintReceiptPayload payload) {
  auto system = make_native_printer_system();
  return serialize_print_result(print_receipt(*system, payload));
}

}  // namespace kelnir::commands::printer
