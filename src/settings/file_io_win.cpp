// Windows file primitives of the settings store, with the same guarantees as
// the POSIX ones: the temporary file is written and flushed before
// MoveFileExW puts it in place with one replace, and a failure leaves the
// old file untouched. File modes have no meaning here: the files live in the
// user's own profile folder, whose access list admits only that user.
#include "settings/file_io.hpp"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "shell/wide_text.hpp"

namespace kelnir::settings {
namespace {

// Owns one Windows handle and closes it on destruction; INVALID_HANDLE_VALUE, the value
// CreateFileW answers on failure, marks it empty.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Answers 0 or the error of closing.
  DWORD close() {
    // A second call finds the handle invalid and answers 0, so an explicit close followed by the
    // destructor closes only once.
    if (!valid()) return 0;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? 0 : GetLastError();
  }

 private:
  HANDLE handle_;
};

// Same "<path>.tmp-<pid>" form as on POSIX, built in wide text to match the wide path.
std::filesystem::path temporary_for(const std::filesystem::path& path, DWORD pid) {
  std::filesystem::path temp = path;
  temp += L".tmp-" + std::to_wstring(pid);
  return temp;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_s is the Windows counterpart of gmtime_r, with its arguments the other way round; the
  // stamp has the same 16-character form.
  gmtime_s(&utc, &now);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, n);
}

DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so at most 1 GiB goes per call; 3 GiB of content takes three
    // calls, each advancing the view by the count it reports.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    bytes.remove_prefix(written);
  }
  return 0;
}

bool process_is_gone(DWORD pid) {
  // Only SYNCHRONIZE is asked for, the one right the wait below needs to test whether the process
  // has ended.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // ERROR_INVALID_PARAMETER from OpenProcess means no process has that id; any other failure,
  // access denied among them, counts as alive so its file is kept.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  // A zero timeout makes this a poll: signaled means the process has exited even though its id is
  // still held open.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace

FileContent read_whole_file(const std::filesystem::path& path) {
  FileContent content;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  // Any attributes failure answers exists false, like a stat failure on POSIX.
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return content;
  content.exists = true;
  // Sharing read, write and delete lets other programs keep using or replacing the file while it
  // is read.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    content.bytes = shell::fail(shell::last_windows_error_text());
    return content;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      content.bytes = shell::fail(shell::last_windows_error_text());
      return content;
    }
    // ReadFile succeeding with 0 bytes is end of file for a synchronous handle.
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  content.bytes = std::move(bytes);
  return content;
}

shell::Status check_replaceable(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // Only a non-directory carrying the read-only attribute is refused; a missing path passes, and
  // no further access check follows.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return shell::fail(shell::windows_error_text(ERROR_ACCESS_DENIED));
  return {};
}

shell::Result<PendingReplacement> PendingReplacement::write(const std::filesystem::path& path, std::string_view bytes,
                                                            mode_t) {
  // One temporary name per process; the store lock orders this process's writers.
  std::filesystem::path temp = temporary_for(path, GetCurrentProcessId());
  // Clears a leftover of this process id, without which CREATE_NEW would fail; its result is
  // ignored since a missing file is the usual case.
  DeleteFileW(temp.c_str());
  // Share mode 0 keeps every other opener out until the handle closes, and CREATE_NEW fails rather
  // than reuse a name created in between.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return shell::fail(shell::last_windows_error_text());
  PendingReplacement pending(path, std::move(temp));  // removes the temporary file on every failure below
  if (const DWORD error = write_all(file.get(), bytes)) return shell::fail(shell::windows_error_text(error));
  // The content is on disk before commit may move it into place.
  if (!FlushFileBuffers(file.get())) return shell::fail(shell::last_windows_error_text());
  // The handle was opened without sharing, so it is closed here, before commit moves the file, and
  // a close failure fails the save.
  if (const DWORD error = file.close()) return shell::fail(shell::windows_error_text(error));
  return pending;
}

shell::Status PendingReplacement::commit() {
  // WRITE_THROUGH: the call returns once the rename itself is on disk.
  if (!MoveFileExW(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return shell::fail(shell::last_windows_error_text());
  // Cleared so the destructor leaves the new target alone.
  temp_.clear();
  return {};
}

// other.temp_ becomes empty, so only the new object may delete the temporary file.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})) {}

PendingReplacement::~PendingReplacement() {
  // Deletes the temporary file of an uncommitted or failed save; the result is ignored.
  if (!temp_.empty()) DeleteFileW(temp_.c_str());
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::wstring prefix = path.filename().wstring() + L".tmp-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    // Accepts 1 to 10 characters after the prefix, the most a DWORD needs in decimal (4294967295),
    // so the sum below cannot overflow 64 bits.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 10) continue;
    unsigned long long pid = 0;
    bool digits = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      // A non-digit marks the name as foreign; the loop runs on, but the name is skipped after it.
      if (name[i] < L'0' || name[i] > L'9')
        digits = false;
      else
        pid = pid * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    // Id 0 and values beyond 32 bits name no process, and the own id is skipped because its file
    // may be a save in progress; "keys.json.tmp-4242" gives 4242.
    if (!digits || pid == 0 || pid > 0xFFFFFFFFull || pid == GetCurrentProcessId()) continue;
    if (process_is_gone(static_cast<DWORD>(pid))) DeleteFileW(it->path().c_str());
  }
}

shell::Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path) {
  // The stamp is ASCII, so widening it keeps the same characters.
  const std::wstring base = path.filename().wstring() + shell::to_wide(".unreadable-" + utc_stamp());
  DWORD error = 0;
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::filesystem::path target =
        path.parent_path() / (attempt == 1 ? base : base + L"-" + std::to_wstring(attempt));
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    if (MoveFileExW(path.c_str(), target.c_str(), 0)) return target;
    error = GetLastError();
    // Both existing-name codes move on to the next suffix; any other error stops the loop, and
    // after 1000 taken names the last existing-name error is reported.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return shell::fail(shell::windows_error_text(error));
}

void restore_kept_aside(const std::filesystem::path& aside, const std::filesystem::path& path) {
  // Without MOVEFILE_REPLACE_EXISTING a file that appeared meanwhile stays.
  (void)MoveFileExW(aside.c_str(), path.c_str(), 0);
}

}  // namespace kelnir::settings
