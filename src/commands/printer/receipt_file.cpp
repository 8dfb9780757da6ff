/*
 * Writes the receipt bytes to the given path, with one implementation per platform chosen at
 * compile time. On Windows the file is created or truncated by CreateFileW and written in chunks.
 * On other systems it is opened without truncation, checked through fstat to be a regular, singly
 * linked file owned by the effective user, narrowed to mode 0600, and only then truncated and
 * written. Each operating-system failure comes back as os_error_text of the system's error code.
 */
#include "commands/printer/receipt_file.hpp"

#include <fmt/format.h>

#include "commands/printer/os_error.hpp"

#ifdef _WIN32
#include <algorithm>

#include "commands/printer/windows_handle.hpp"

#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/unique_fd.hpp"
#endif

namespace kelnir::commands::printer {

#ifdef _WIN32

// The user's temporary folder on Windows is private to the user, so the
// plain create-or-truncate is enough there.
shell::Status write_receipt_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return shell::fail(os_error_text(static_cast<int>(GetLastError())));
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so a large buffer goes out in pieces of at most 2^30 bytes,
    // and the loop advances by what was actually written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
      return shell::fail(os_error_text(static_cast<int>(GetLastError())));
    bytes.remove_prefix(written);
  }
  // release takes the handle from its owner so that the result of closing it can be checked and
  // reported.
  if (!CloseHandle(file.release())) return shell::fail(os_error_text(static_cast<int>(GetLastError())));
  return {};
}

#else

namespace {

shell::Status last_error() { return shell::fail(os_error_text(errno)); }

}  // namespace

shell::Status write_receipt_file(const std::filesystem::path& path, std::string_view bytes) {
  // No O_TRUNC here: the file is truncated only after it proved to be ours.
  // O_NONBLOCK keeps a planted FIFO from holding the caller forever.
  shell::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.get() < 0) return last_error();

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_error();
  // The checks run on the open descriptor, so the file inspected is the one written; an st_nlink
  // of 1 refuses a hard link to some other file.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
    return shell::fail(fmt::format("{} is not a plain file of the current user", path.string()));
  // The mode given to open applies only when it creates the file, so an existing file with other
  // permission bits is narrowed before any data goes in.
  if ((info.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return last_error();
  if (::ftruncate(file.get(), 0) != 0) return last_error();

  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      // A write interrupted by a signal is retried with the same remaining bytes.
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (file.close_checked() != 0) return last_error();
  return {};
}

#endif

}  // namespace kelnir::commands::printer
