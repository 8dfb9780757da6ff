#pragma once
// The bodies of the page commands `list_printers` and `print_receipt`.
#include <string>

#include "commands/printer/print_receipt_payload.hpp"
#include "commands/printer/print_result.hpp"
#include "commands/printer/printer_info.hpp"
#include "commands/printer/printer_system.hpp"

namespace kelnir::commands::printer {

inline constexpr std::string_view PRINTER_LOG_TARGET = "kelnir_ostrel_lib::commands::printer";

// The printers the system knows, in its order; empty when the list tool
// cannot be run. Error: "Failed to list printers: " and why, when the
// printing system did not answer in time.
shell::Result<std::vector<PrinterInfo>> list_printers(PrinterSystem& system);
// Writes the receipt file, copies it to the destination, removes it, and
// tells how the copy went. Never fails otherwise.
PrintResult print_receipt(PrinterSystem& system, const PrintReceiptPayload& payload);

// The two command bodies on this machine's printer system, as the command
// bridge takes them: the compact JSON array of PrinterInfo objects (or the
// rejection text), and the compact JSON PrintResult object. They wait on the
// printing system, so they belong off the main thread.
shell::Result<std::string> list_printers_json();
std::string print_receipt_json(PrintReceiptPayload payload);

// The program is ending: tools still waiting on the printing system are
// ended at once and no new ones start, so no printing call holds up the end.
void end_printing();

}  // namespace kelnir::commands::printer
