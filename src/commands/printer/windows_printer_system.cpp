#ifdef _WIN32
#include "commands/printer/windows_printer_system.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>

#include "commands/printer/cmd_argument_check.hpp"
#include "commands/printer/os_error.hpp"
#include "commands/printer/printer_list_parser.hpp"
#include "commands/printer/printer_text.hpp"
#include "commands/printer/windows_tool_run.hpp"

namespace kelnir::commands::printer {
namespace {

shell::Result<std::wstring> system_folder() {
  std::array<wchar_t, MAX_PATH + 1> buffer{};
  const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return shell::fail(os_error_text(static_cast<int>(GetLastError())));
  return std::wstring(buffer.data(), length);
}

std::wstring in_quotes(std::wstring_view text) {
  std::wstring out = L"\"";
  out += text;
  out += L"\"";
  return out;
}

using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W where the system has it (it keeps SYSTEM processes out of
// the shared folder), else GetTempPathW.
DWORD query_temp_path(DWORD size, LPWSTR buffer) {
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  if (get_temp_path2 != nullptr) return get_temp_path2(size, buffer);
  return GetTempPathW(size, buffer);
}

}  // namespace

shell::Result<std::vector<PrinterInfo>> WindowsPrinterSystem::list_printers() {
  auto folder = system_folder();
  if (!folder) return std::vector<PrinterInfo>{};
  const std::wstring wmic = *folder + L"\\wbem\\WMIC.exe";
  auto run = run_windows_tool(wmic, in_quotes(wmic) + L" printer get name,default /format:csv", {}, time_limit_);
  if (!run) return std::vector<PrinterInfo>{};
  if (run->timed_out) return shell::fail(no_answer_text(time_limit_));
  // wmic's comma-separated text: a name holding a comma cannot be told apart
  // there, the one way the list comes on Windows.
  return parse_printer_list(decode_utf8_lossy(run->standard_output));
}

shell::Result<ReceiptFolder> WindowsPrinterSystem::receipt_folder() {
  // The user's own temporary folder; nobody else can write there.
  std::array<wchar_t, MAX_PATH + 2> buffer{};
  const DWORD length = query_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return shell::fail(os_error_text(static_cast<int>(GetLastError())));
  return ReceiptFolder{std::filesystem::path(std::wstring(buffer.data(), length)), false};
}

shell::Status WindowsPrinterSystem::check_destination(std::string_view destination) {
  return check_cmd_argument(destination, "printer name");
}

shell::Result<CopyOutcome> WindowsPrinterSystem::copy_raw(const std::filesystem::path& file,
                                                          const std::string& destination) {
  if (auto safe = check_cmd_argument(destination, "printer name"); !safe) return shell::fail(std::move(safe.error()));
  // The file's folder holds the user's profile name, which may hold % or !
  // that cmd would act on even inside quotes: cmd starts in that folder and
  // sees only the file's own name, which is ours.
  const std::wstring file_name = file.filename().wstring();
  if (auto safe = check_cmd_argument(to_utf8(file_name), "temporary file name"); !safe)
    return shell::fail(std::move(safe.error()));

  auto folder = system_folder();
  if (!folder) return shell::fail(std::move(folder.error()));
  const std::wstring cmd = *folder + L"\\cmd.exe";
  // Both names quoted, so blanks, parentheses and commas stay part of them;
  // everything cmd acts on inside quotes was refused above.
  std::wstring command_line =
      in_quotes(cmd) + L" /C copy /B " + in_quotes(file_name) + L" " + in_quotes(to_wide(destination));
  auto run = run_windows_tool(cmd, std::move(command_line), file.parent_path(), time_limit_);
  if (!run) return shell::fail(std::move(run.error()));
  if (run->timed_out) return shell::fail(no_answer_text(time_limit_));
  return CopyOutcome{run->exit_code == 0, std::move(run->error_output)};
}

std::unique_ptr<PrinterSystem> make_native_printer_system() { return std::make_unique<WindowsPrinterSystem>(); }

}  // namespace kelnir::commands::printer
#endif
