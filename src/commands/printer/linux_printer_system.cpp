#ifndef _WIN32
#include "commands/printer/linux_printer_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <climits>
#include <system_error>

#include "commands/printer/os_error.hpp"
#include "commands/printer/posix_tool_run.hpp"
#include "shell/unique_fd.hpp"

namespace kelnir::commands::printer {
namespace {

// lpstat's wording is translated; its C-locale lines are the ones parsed here.
const std::vector<std::string> C_LOCALE{"LC_ALL=C"};
constexpr std::string_view DEFAULT_PREFIX = "system default destination: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  }
  return lines;
}

// "system default destination: NAME", or nothing when there is none.
std::string default_destination(std::string_view lpstat_d_output) {
  for (const auto line : lines_of(lpstat_d_output)) {
    if (line.starts_with(DEFAULT_PREFIX)) return std::string(line.substr(DEFAULT_PREFIX.size()));
  }
  return {};
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "localhost";
  return std::string(buffer.data());
}

bool is_parallel_port_name(std::string_view destination) {
  // Windows device names ignore letter case.
  constexpr std::string_view port = "LPT1";
  if (destination.size() != port.size()) return false;
  for (std::size_t i = 0; i < port.size(); ++i) {
    char c = destination[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != port[i]) return false;
  }
  return true;
}

// The error text of a failed copy to the device, as the page will see it.
CopyOutcome device_failure(const std::filesystem::path& device, int error) {
  return {false, fmt::format("Cannot write to {}: {}", device.string(), os_error_text(error))};
}

CopyOutcome copy_to_device(const std::filesystem::path& file, const std::filesystem::path& device) {
  shell::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return {false, fmt::format("Cannot read {}: {}", file.string(), os_error_text(errno))};
  // Never created: a missing port is an error, not a new file.
  shell::UniqueFd target(::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (target.get() < 0) return device_failure(device, errno);

  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {false, fmt::format("Cannot read {}: {}", file.string(), os_error_text(errno))};
    }
    if (got == 0) break;
    std::string_view pending(buffer.data(), static_cast<std::size_t>(got));
    while (!pending.empty()) {
      const ssize_t written = ::write(target.get(), pending.data(), pending.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return device_failure(device, errno);
      }
      pending.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (const int error = target.close_checked(); error != 0) return device_failure(device, error);
  return {true, {}};
}

}  // namespace

shell::Result<std::string> LinuxPrinterSystem::list_printers_csv() {
  auto queues = run_tool("lpstat", {"-a"}, C_LOCALE);
  if (!queues) return shell::fail(std::move(queues.error()));
  auto default_query = run_tool("lpstat", {"-d"}, C_LOCALE);
  const std::string default_name = default_query ? default_destination(default_query->standard_output) : "";

  // The same shape as the Windows tool's output, so one parser reads both.
  const std::string computer = host_name();
  std::string csv = "\r\nNode,Default,Name\r\n";
  for (const auto line : lines_of(queues->standard_output)) {
    // "NAME accepting requests since ..."; indented lines continue the one before.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    const std::string_view name = line.substr(0, line.find(' '));
    csv += fmt::format("{},{},{}\r\n", computer, name == default_name ? "TRUE" : "FALSE", name);
  }
  return csv;
}

shell::Result<std::filesystem::path> LinuxPrinterSystem::temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error) return shell::fail(os_error_text(error.value()));
  return folder;
}

shell::Status LinuxPrinterSystem::check_destination(std::string_view destination) {
  // An argument ends at its first NUL; the tool would get another name.
  if (destination.find('\0') != std::string_view::npos)
    return shell::fail("printer name refused: it holds a NUL character");
  return {};
}

shell::Result<CopyOutcome> LinuxPrinterSystem::copy_raw(const std::filesystem::path& file,
                                                        const std::string& destination) {
  if (is_parallel_port_name(destination)) return copy_to_device(file, parallel_port_);
  auto run = run_tool("lp", {"-d", destination, "-o", "raw", file.string()});
  if (!run) return shell::fail(std::move(run.error()));
  return CopyOutcome{run->succeeded(), std::move(run->error_output)};
}

std::unique_ptr<PrinterSystem> make_native_printer_system() { return std::make_unique<LinuxPrinterSystem>(); }

}  // namespace kelnir::commands::printer
#endif
