#pragma once
// Bodies of the commands whose subsystems live outside the command bridge
// (hub discovery, printing, updater). The program fills them in at start-up;
// a command whose body is empty is answered with
// "Command {} is not available in this build". Record answers come back as
// the compact JSON text of the record's own writer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/printer/print_receipt_payload.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace kelnir::commands {

struct ExternalBodies {
  using Discover =
      std::function<shell::Result<std::string>(const shell::AppHandle& app, std::optional<std::uint64_t> timeout_ms)>;
  using PrintReceipt = std::function<std::string(printer::PrintReceiptPayload payload)>;
  using ListPrinters = std::function<shell::Result<std::string>()>;
  using CheckForUpdates = std::function<void(const shell::AppHandle& app)>;
  using StatusQuery = std::function<shell::Result<std::string>(const shell::AppHandle& app)>;
  using InstallUpdate = std::function<shell::Status(const shell::AppHandle& app)>;

  // Task. `timeout_ms` as the page gave it (nullopt: not given). The JSON
  // array of DiscoveredHub objects, or the rejection text.
  Discover discover_hubs;
  // Task. The PrintResult object; printing failures are inside it.
  PrintReceipt print_receipt;
  // Task. The JSON array of PrinterInfo objects, or the rejection text.
  ListPrinters list_printers;
  // Task. Runs the manual update check to its end; the page then gets null.
  CheckForUpdates check_for_updates;
  // Task. The UpdateStatus object, or the rejection text.
  StatusQuery get_update_status;
  // Task. Returns only when the program did not end or restart: with the
  // rejection text, or success (then the page gets null).
  InstallUpdate install_available_update;
};

// "Command {} is not available in this build"
std::string not_available_text(std::string_view command);

}  // namespace kelnir::commands
