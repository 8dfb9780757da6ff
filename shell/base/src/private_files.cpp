/*
 * Creates owner-only folders and writes owner-only files. On POSIX both functions set the modes
 * 0700 and 0600 themselves, check each system call and report the errno text. On Windows they use
 * plain std::filesystem and stdio calls, which set no permissions.
 */
#include "shell/private_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/unique_fd.hpp"
#endif

namespace shell {

#ifndef _WIN32

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string system_message(int error) { return std::system_category().message(error); }

}  // namespace

Status create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) return fail(ec.message());
  // Parents first; mkdir's mode (narrowed only further by the umask) makes
  // each new folder owner-only from its first moment.
  std::filesystem::path walked;
  // Each prefix of the absolute path is created in turn. Prefixes that already exist, such as the
  // root, fail with EEXIST and are passed over.
  for (const auto& part : absolute) {
    walked /= part;
    if (::mkdir(walked.c_str(), kFolderMode) != 0 && errno != EEXIST) return fail(system_message(errno));
  }
  struct stat info {};
  if (::stat(absolute.c_str(), &info) != 0) return fail(system_message(errno));
  if (!S_ISDIR(info.st_mode)) return fail(system_message(ENOTDIR));
  // An existing folder with any group or other permission bits is tightened to 0700, but only when
  // the effective user owns it. A folder owned by someone else is left as it is, and the call
  // still succeeds.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid() && ::chmod(absolute.c_str(), kFolderMode) != 0)
    return fail(system_message(errno));
  return {};
}

Status write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_NOFOLLOW refuses a symbolic link as the final path component, and O_TRUNC empties any
  // existing file before the write.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd) return fail(system_message(errno));
  // A file left by an earlier version keeps its old mode through O_CREAT.
  if (::fchmod(fd.get(), kFileMode) != 0) return fail(system_message(errno));
  // write may store fewer bytes than asked, so the loop drops the written prefix and tries again,
  // retrying on EINTR.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_message(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // An error reported only at close still fails the call.
  if (const int error = fd.close_checked()) return fail(system_message(error));
  return {};
}

#else

Status create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::_wfopen(file.c_str(), L"wb"), &std::fclose);
  if (!out) return fail(std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return fail(std::strerror(errno));
  // release hands the stream to fclose here, so its result can be checked and the deleter does not
  // close the stream a second time.
  if (std::fclose(out.release()) != 0) return fail(std::strerror(errno));
  return {};
}

#endif

}  // namespace shell
