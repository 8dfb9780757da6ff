#ifndef _WIN32
#include "commands/printer/linux_printer_system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "commands/printer/os_error.hpp"
#include "commands/printer/posix_tool_run.hpp"
#include "commands/printer/printer_text.hpp"
#include "shell/unique_fd.hpp"

namespace kelnir::commands::printer {
namespace {

using Clock = std::chrono::steady_clock;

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
shell::Result<CopyOutcome> device_failure(const std::filesystem::path& device, int error) {
  return CopyOutcome{false, fmt::format("Cannot write to {}: {}", device.string(), os_error_text(error))};
}

// Waits until `fd` takes more bytes; false when `deadline` passed first.
bool wait_writable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the write that follows reports the error
  }
}

// Error: the port took nothing for `time_limit`.
shell::Result<CopyOutcome> copy_to_device(const std::filesystem::path& file, const std::filesystem::path& device,
                                          std::chrono::milliseconds time_limit) {
  const auto deadline = Clock::now() + time_limit;
  shell::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0)
    return CopyOutcome{false, fmt::format("Cannot read {}: {}", file.string(), os_error_text(errno))};
  // Never created: a missing port is an error, not a new file. Not blocking,
  // so a printer that takes nothing cannot hold the call past its deadline.
  shell::UniqueFd target(::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (target.get() < 0) return device_failure(device, errno);

  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return CopyOutcome{false, fmt::format("Cannot read {}: {}", file.string(), os_error_text(errno))};
    }
    if (got == 0) break;
    std::string_view pending(buffer.data(), static_cast<std::size_t>(got));
    while (!pending.empty()) {
      const ssize_t written = ::write(target.get(), pending.data(), pending.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!wait_writable(target.get(), deadline)) return shell::fail(no_answer_text(time_limit));
          continue;
        }
        return device_failure(device, errno);
      }
      pending.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (const int error = target.close_checked(); error != 0) return device_failure(device, error);
  return CopyOutcome{true, {}};
}

}  // namespace

shell::Result<std::vector<PrinterInfo>> LinuxPrinterSystem::list_printers() {
  const auto deadline = Clock::now() + time_limit_;
  auto queues = run_tool("lpstat", {"-a"}, C_LOCALE, deadline);
  if (!queues) return std::vector<PrinterInfo>{};
  if (queues->timed_out) return shell::fail(no_answer_text(time_limit_));
  auto default_query = run_tool("lpstat", {"-d"}, C_LOCALE, deadline);
  if (default_query && default_query->timed_out) return shell::fail(no_answer_text(time_limit_));
  const std::string default_name = default_query ? default_destination(default_query->standard_output) : "";

  // The names as CUPS gives them: a queue name holds no blank, but may hold
  // anything else, commas included.
  std::vector<PrinterInfo> printers;
  for (const auto line : lines_of(queues->standard_output)) {
    // "NAME accepting requests since ..."; indented lines continue the one before.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    const std::string_view name = line.substr(0, line.find(' '));
    printers.push_back(PrinterInfo{decode_utf8_lossy(name), name == default_name});
  }
  return printers;
}

shell::Result<ReceiptFolder> LinuxPrinterSystem::receipt_folder() {
  // The temporary folder is shared with every user: a fixed name there could
  // be taken, or pointed elsewhere, by another user beforehand. mkdtemp makes
  // a folder of an unguessable name, 0700 from its first moment, and never
  // takes one that exists.
  std::error_code error;
  const auto shared = std::filesystem::temp_directory_path(error);
  if (error) return shell::fail(os_error_text(error.value()));
  std::string pattern = (shared / "kelnir_receipt.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return shell::fail(os_error_text(errno));
  return ReceiptFolder{std::filesystem::path(pattern), true};
}

shell::Status LinuxPrinterSystem::check_destination(std::string_view destination) {
  // An argument ends at its first NUL; the tool would get another name.
  if (destination.find('\0') != std::string_view::npos)
    return shell::fail("printer name refused: it holds a NUL character");
  return {};
}

shell::Result<CopyOutcome> LinuxPrinterSystem::copy_raw(const std::filesystem::path& file,
                                                        const std::string& destination) {
  if (is_parallel_port_name(destination)) return copy_to_device(file, parallel_port_, time_limit_);
  auto run = run_tool("lp", {"-d", destination, "-o", "raw", file.string()}, {}, Clock::now() + time_limit_);
  if (!run) return shell::fail(std::move(run.error()));
  if (run->timed_out) return shell::fail(no_answer_text(time_limit_));
  return CopyOutcome{run->succeeded(), std::move(run->error_output)};
}

std::unique_ptr<PrinterSystem> make_native_printer_system() { return std::make_unique<LinuxPrinterSystem>(); }

}  // namespace kelnir::commands::printer
#endif
