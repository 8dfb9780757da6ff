/*
 * POSIX file primitives of the settings store. A save goes through PendingReplacement::write and
 * then commit. write puts the full content in a flushed "<name>.tmp-<pid>" file beside the target,
 * and commit renames that file over the target and syncs the folder. The object's destructor
 * deletes the temporary file unless commit succeeded. remove_stale_temporaries parses the same
 * name form to clear files left by dead processes, while keep_aside_unreadable and
 * restore_kept_aside move a file to a timestamped side name and back through rename_no_replace, so
 * neither overwrites an existing file.
 */
#include "settings/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "shell/unique_fd.hpp"

namespace kelnir::settings {
namespace {

// Turns an errno value into the system's text for it; every failure in this file is reported in
// this form.
std::string system_message(int error) { return std::system_category().message(error); }

// Loops because write(2) may take only part of the buffer; an interrupted call is retried, and the
// answer is 0 or the errno of the first real failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Appends ".tmp-<pid>" to the whole path, so "/d/keys.json" for pid 4242 becomes
// "/d/keys.json.tmp-4242", the form remove_stale_temporaries parses back.
std::filesystem::path temporary_for(const std::filesystem::path& path, pid_t pid) {
  std::filesystem::path temp = path;
  temp += fmt::format(".tmp-{}", pid);
  return temp;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The stamp takes 16 characters; should strftime not fit the buffer it answers 0 and the stamp
  // is empty.
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, n);
}

// rename(2) that refuses to replace an existing target.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag or the call is not supported here; every other failure, EEXIST
  // included, is final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse for us: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

FileContent read_whole_file(const std::filesystem::path& path) {
  FileContent content;
  struct stat info {};
  // Any stat failure, not only a missing file, answers exists false with the default "missing"
  // error.
  if (::stat(path.c_str(), &info) != 0) return content;
  content.exists = true;
  shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    content.bytes = shell::fail(system_message(errno));
    return content;
  }
  std::string bytes;
  // The size is only a hint for the reservation; the loop reads to end of file, so a file that
  // grows meanwhile is still read whole.
  bytes.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      content.bytes = shell::fail(system_message(errno));
      return content;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  content.bytes = std::move(bytes);
  return content;
}

shell::Status check_replaceable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // A regular file without the owner write bit is refused even where access(2) alone would allow
  // the write, as it does for a privileged user.
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) return shell::fail(system_message(EACCES));
  // ENOENT is let through: the file vanished after the stat, and a missing file passes.
  if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return shell::fail(system_message(errno));
  return {};
}

shell::Result<PendingReplacement> PendingReplacement::write(const std::filesystem::path& path, std::string_view bytes,
                                                            mode_t mode) {
  // One temporary name per process; the store lock orders this process's writers.
  std::filesystem::path temp = temporary_for(path, ::getpid());
  ::unlink(temp.c_str());
  // The unlink just above clears a leftover of this same process id, without which O_EXCL would
  // fail; O_EXCL and O_NOFOLLOW then refuse anything created or linked at that name in between.
  shell::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return shell::fail(system_message(errno));
  PendingReplacement pending(path, std::move(temp));  // removes the temporary file on every failure below
  // The umask may only narrow the mode; the file must be exactly that.
  if (::fchmod(fd.get(), mode) != 0) return shell::fail(system_message(errno));
  if (const int error = write_all(fd.get(), bytes)) return shell::fail(system_message(error));
  // The data reaches the disk before commit can rename, so the target is never replaced by a
  // partly written file.
  if (::fsync(fd.get()) != 0) return shell::fail(system_message(errno));
  // Close can report delayed write errors, so its result is checked here rather than left to the
  // destructor.
  if (const int error = fd.close_checked()) return shell::fail(system_message(error));
  // From here the caller holds the temporary file; dropping the object without commit deletes it.
  return pending;
}

shell::Status PendingReplacement::commit() {
  // rename(2) replaces the target in one step, so a reader sees the old or the new content, never
  // a mix.
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return shell::fail(system_message(errno));
  // Cleared so the destructor no longer unlinks: the name now belongs to the target.
  temp_.clear();
  // Make the rename itself durable; some file systems cannot sync a folder,
  // and the new content is already complete either way.
  shell::UniqueFd folder(
      ::open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed open or fsync of the folder is ignored and commit still succeeds.
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

// other.temp_ becomes empty, so only the new object may unlink the temporary file.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})) {}

PendingReplacement::~PendingReplacement() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  // An error opening or advancing the listing ends the scan silently.
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    pid_t pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [stop, error] = std::from_chars(first, last, pid);
    // from_chars must consume every byte after the prefix, so "keys.json.tmp-12x" and
    // "keys.json.tmp-" are skipped; the own pid is skipped because its file may be a save in
    // progress.
    if (error != std::errc() || stop != last || pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only probes: ESRCH means no such process, while EPERM means it runs under another
    // user and its file stays.
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

shell::Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path) {
  const std::string base = path.filename().string() + ".unreadable-" + utc_stamp();
  int error = 0;
  // Tries base, then base-2 up to base-1000, e.g. "keys.json.unreadable-<stamp>-2" when the first
  // name is taken.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::filesystem::path target =
        path.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
    error = rename_no_replace(path, target);
    if (error == 0) {
      // It may hold keys: the user's alone, whatever the file's mode was.
      (void)::chmod(target.c_str(), 0600);
      return target;
    }
    // Only an existing name moves on to the next suffix; with all 1000 taken the answer is the
    // EEXIST failure.
    if (error != EEXIST) break;
  }
  return shell::fail(system_message(error));
}

void restore_kept_aside(const std::filesystem::path& aside, const std::filesystem::path& path) {
  (void)rename_no_replace(aside, path);
}

}  // namespace kelnir::settings
