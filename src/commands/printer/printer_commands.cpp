#include "commands/printer/printer_commands.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "commands/printer/printer_text.hpp"
#ifndef _WIN32
#include "commands/printer/posix_tool_run.hpp"
#endif
#include "commands/printer/receipt_file.hpp"
#include "shell/log.hpp"

namespace kelnir::commands::printer {
namespace {

// Removes the receipt file, and its folder when it was made for this call,
// however the call ends. In a folder made for this call every file is ours;
// elsewhere only a file this call wrote is removed (a file it refused to
// write over stays). Failures are ignored: there is nobody to tell.
class ReceiptCleanup {
 public:
  ReceiptCleanup(std::filesystem::path file, bool remove_folder)
      : file_(std::move(file)), remove_folder_(remove_folder), file_pending_(remove_folder) {}
  void written() { file_pending_ = true; }
  ReceiptCleanup(const ReceiptCleanup&) = delete;
  ReceiptCleanup& operator=(const ReceiptCleanup&) = delete;
  ~ReceiptCleanup() { remove_now(); }

  void remove_now() {
    std::error_code ignored;
    if (std::exchange(file_pending_, false)) std::filesystem::remove(file_, ignored);
    if (std::exchange(remove_folder_, false)) std::filesystem::remove(file_.parent_path(), ignored);
  }

 private:
  std::filesystem::path file_;
  bool remove_folder_;
  bool file_pending_;
};

}  // namespace

shell::Result<std::vector<PrinterInfo>> list_printers(PrinterSystem& system) {
  auto printers = system.list_printers();
  // The page gets a list in every case: a printing system that does not
  // answer in time has no printer to offer.
  if (!printers) {
    shell::log::warn(PRINTER_LOG_TARGET, "Failed to list printers: {}", printers.error());
    return std::vector<PrinterInfo>{};
  }
  return printers;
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

  auto folder = system.receipt_folder();
  if (!folder) return {false, fmt::format("Failed to write temp file: {}", folder.error())};
  const std::filesystem::path file = folder->path / RECEIPT_FILE_NAME;
  ReceiptCleanup cleanup(file, folder->made_for_this_call);
  if (auto written = write_receipt_file(file, payload.content); !written)
    return {false, fmt::format("Failed to write temp file: {}", written.error())};
  cleanup.written();

  auto copied = system.copy_raw(file, destination);
  cleanup.remove_now();

  if (!copied) return {false, fmt::format("Failed to execute print command: {}", copied.error())};
  if (copied->succeeded) return {true, "Print job submitted"};
  return {false, fmt::format("Print failed: {}", decode_utf8_lossy(copied->error_output))};
}

shell::Result<std::string> list_printers_json() {
  auto system = make_native_printer_system();
  auto printers = list_printers(*system);
  if (!printers) return shell::fail(std::move(printers.error()));
  return serialize_printer_list(*printers);
}

std::string print_receipt_json(PrintReceiptPayload payload) {
  auto system = make_native_printer_system();
  return serialize_print_result(print_receipt(*system, payload));
}

void end_printing() {
#ifndef _WIN32
  end_running_tools();
#endif
}

}  // namespace kelnir::commands::printer
