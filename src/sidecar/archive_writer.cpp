// POSIX form of the entry writer. Every name is made relative to a folder
// descriptor that was opened without following a link, so nothing is written
// through a link, whether it was on disk before or the archive laid it. The
// folders of the last entry stay open: consecutive entries of an archive
// share most of their folders, and each entry then costs about one open.
#include "sidecar/archive_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/archive_util.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0700;  // every right for the owner, none for the group and others
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<shell::Error> entry_error(std::string_view what, int error) {
  return shell::fail(fmt::format("Failed to extract entry: {}: {}", what, os_error_text(error)));
}

// Joins the first `count` components of `path` with '/'.
std::string leading(const EntryPath& path, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count && i < path.parts.size(); ++i) {
    if (i > 0) joined += '/';
    joined += path.parts[i];
  }
  return joined;
}

// Removes whatever stands at `name` in `dir`, a file, a link or an empty
// folder; a missing name is no error.
int remove_name(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  }
  return errno;
}

timespec entry_time(archive_entry* entry) {
  timespec time{};
  if (archive_entry_mtime_is_set(entry)) {
    time.tv_sec = archive_entry_mtime(entry);
    time.tv_nsec = archive_entry_mtime_nsec(entry);
  } else {
    time.tv_nsec = UTIME_OMIT;
  }
  return time;
}

// A folder the archive names: its rights and time are applied once every
// entry below it is written (writing them changes the folder's time, and a
// folder without the owner's write right could not take them).
struct FolderFixup {
  EntryPath path;
  mode_t mode;
  timespec mtime;
};

class DiskWriter final : public EntryWriter {
 public:
  explicit DiskWriter(UniqueFd root_fd) : root_fd_(std::move(root_fd)) {}

  shell::Status unpack(archive* reader, archive_entry* entry, const EntryPath& path,
                       const EntryPath* hardlink_target) override {
    const std::size_t folders = path.parts.size() - 1;
    auto parent = enter(path, folders, Missing::create);
    if (!parent) return shell::fail(parent.error());
    const int dir = *parent;
    const std::string& name = path.parts.back();

    if (hardlink_target != nullptr) return link_hard(dir, path, *hardlink_target);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        return make_folder(dir, path, entry);
      case AE_IFLNK:
        return make_symlink(dir, path, entry_symlink(entry));
      default:
        return write_file(reader, entry, dir, name, path);
    }
  }

  shell::Status finish() override {
    for (const FolderFixup& fixup : fixups_) {
      const std::string shown = fixup.path.joined();
      auto folder = enter(fixup.path, fixup.path.parts.size(), Missing::skip);
      if (!folder) return shell::fail(folder.error());
      if (*folder < 0) continue;  // replaced by a later entry
      const timespec times[2] = {{0, UTIME_OMIT}, fixup.mtime};
      if (::futimens(*folder, times) != 0) return entry_error(shown, errno);
      if (::fchmod(*folder, fixup.mode) != 0) return entry_error(shown, errno);
    }
    chain_.clear();
    return {};
  }

 private:
  // What the walk does with a folder that is missing: make it, or end with
  // -1; `skip` also ends with -1 where a link or a file now stands.
  enum class Missing { create, stop, skip };
  struct OpenFolder {
    std::string name;
    UniqueFd fd;
  };

  int current() const { return chain_.empty() ? root_fd_.get() : chain_.back().fd.get(); }

  // Opens the first `count` folders of `path`, reusing those of the last
  // entry, each by one open that refuses a link. Missing folders are made
  // owner-only or end the walk, as `missing` says.
  shell::Result<int> enter(const EntryPath& path, std::size_t count, Missing missing) {
    std::size_t shared = 0;
    while (shared < chain_.size() && shared < count && chain_[shared].name == path.parts[shared]) ++shared;
    chain_.resize(shared);
    for (std::size_t i = shared; i < count; ++i) {
      const std::string& part = path.parts[i];
      const int at = current();
      UniqueFd next(::openat(at, part.c_str(), DIR_FLAGS));
      // A link is refused with ENOTDIR by some systems, ELOOP by others.
      if (!next && errno == ENOTDIR) {
        struct stat info {};
        if (::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
          errno = ELOOP;
        else
          errno = ENOTDIR;
      }
      if (!next && errno == ENOTDIR && missing == Missing::create) {
        // A file where the archive wants a folder is replaced, as a fresh
        // extraction over an old folder would.
        if (::unlinkat(at, part.c_str(), 0) != 0 && errno != ENOENT) return entry_error(leading(path, i + 1), errno);
        errno = ENOENT;
      }
      if (!next && errno == ENOENT && missing == Missing::create) {
        if (::mkdirat(at, part.c_str(), OWNER_ONLY) != 0 && errno != EEXIST)
          return entry_error(leading(path, i + 1), errno);
        next = UniqueFd(::openat(at, part.c_str(), DIR_FLAGS));
      }
      if (!next) {
        const int error = errno;
        if (missing != Missing::create && (error == ENOENT || error == ENOTDIR)) return -1;
        if (missing == Missing::skip && error == ELOOP) return -1;
        if (error == ELOOP)
          return shell::fail(fmt::format("Failed to extract entry: {} passes through the link {}", path.joined(),
                                         leading(path, i + 1)));
        return entry_error(leading(path, i + 1), error);
      }
      chain_.push_back({part, std::move(next)});
    }
    return current();
  }

  // Frees an entry's name for it: whatever stood there goes. The open chain
  // ends at the entry's folder, so it holds no descriptor for that name.
  static shell::Status clear_name(int dir, const EntryPath& path) {
    if (int error = remove_name(dir, path.parts.back().c_str()); error != 0) return entry_error(path.joined(), error);
    return {};
  }

  shell::Status make_folder(int dir, const EntryPath& path, archive_entry* entry) {
    const char* name = path.parts.back().c_str();
    if (::mkdirat(dir, name, OWNER_ONLY) != 0) {
      if (errno != EEXIST) return entry_error(path.joined(), errno);
      struct stat info {};
      if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return entry_error(path.joined(), errno);
      if (!S_ISDIR(info.st_mode)) {
        if (auto cleared = clear_name(dir, path); !cleared) return cleared;
        if (::mkdirat(dir, name, OWNER_ONLY) != 0) return entry_error(path.joined(), errno);
      }
    }
    fixups_.push_back({path, static_cast<mode_t>(archive_entry_perm(entry) & OWNER_ONLY), entry_time(entry)});
    return {};
  }

  shell::Status make_symlink(int dir, const EntryPath& path, const char* target) {
    const char* name = path.parts.back().c_str();
    if (::symlinkat(target, dir, name) == 0) return {};
    if (errno != EEXIST) return entry_error(path.joined(), errno);
    if (auto cleared = clear_name(dir, path); !cleared) return cleared;
    if (::symlinkat(target, dir, name) != 0) return entry_error(path.joined(), errno);
    return {};
  }

  // The target's folders are walked like the entry's, and the target itself
  // is linked as it is, never followed: a hard link to a link would be one
  // more way through it.
  shell::Status link_hard(int dir, const EntryPath& path, const EntryPath& target) {
    // Held apart from the chain, which the target's walk replaces.
    UniqueFd parent(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!parent) return entry_error(path.joined(), errno);
    auto target_dir = enter(target, target.parts.size() - 1, Missing::stop);
    if (!target_dir) return shell::fail(target_dir.error());
    if (*target_dir < 0) return entry_error(path.joined(), ENOENT);
    const char* name = path.parts.back().c_str();
    const char* target_name = target.parts.back().c_str();
    if (::linkat(*target_dir, target_name, parent.get(), name, 0) == 0) return {};
    if (errno != EEXIST) return entry_error(path.joined(), errno);
    struct stat old_info {
    }, target_info{};
    if (::fstatat(parent.get(), name, &old_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(*target_dir, target_name, &target_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        old_info.st_dev == target_info.st_dev && old_info.st_ino == target_info.st_ino)
      return {};     // already this file
    chain_.clear();  // the name's folder may be in the chain under another depth
    if (int error = remove_name(parent.get(), name); error != 0) return entry_error(path.joined(), error);
    if (::linkat(*target_dir, target_name, parent.get(), name, 0) != 0) return entry_error(path.joined(), errno);
    return {};
  }

  shell::Status write_file(archive* reader, archive_entry* entry, int dir, const std::string& name,
                           const EntryPath& path) {
    // The bundle is this user's alone: the owner's bits are kept (executables
    // stay executable), the group's and others' dropped.
    const mode_t mode = archive_entry_perm(entry) & OWNER_ONLY;
    // O_EXCL: a link standing at the name is never followed.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(dir, name.c_str(), flags, mode));
    if (!file && errno == EEXIST) {
      if (auto cleared = clear_name(dir, path); !cleared) return cleared;
      file = UniqueFd(::openat(dir, name.c_str(), flags, mode));
    }
    if (!file) return entry_error(path.joined(), errno);

    auto written = copy_data(reader, entry, file.get(), path);
    if (written) {
      const timespec times[2] = {entry_time(entry), entry_time(entry)};
      if (::futimens(file.get(), times) != 0) written = entry_error(path.joined(), errno);
    }
    if (written && ::close(file.release()) != 0) written = entry_error(path.joined(), errno);
    // A file cut short by a full disk is not left behind to look whole.
    if (!written) ::unlinkat(dir, name.c_str(), 0);
    return written;
  }

  static shell::Status copy_data(archive* reader, archive_entry* entry, int fd, const EntryPath& path) {
    la_int64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader));
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return entry_error(path.joined(), n < 0 ? errno : ENOSPC);
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
      }
      end = std::max(end, offset);
    }
    // A sparse file's hole at its end is no block of data.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
        ::ftruncate(fd, archive_entry_size(entry)) != 0)
      return entry_error(path.joined(), errno);
    return {};
  }

  UniqueFd root_fd_;
  std::vector<OpenFolder> chain_;  // the folders of the last entry, from the top
  std::vector<FolderFixup> fixups_;
};

}  // namespace

shell::Result<std::unique_ptr<EntryWriter>> open_entry_writer(const fs::path& target_dir) {
  UniqueFd root_fd(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return shell::fail(os_error_text(errno));
  return std::unique_ptr<EntryWriter>(new DiskWriter(std::move(root_fd)));
}

}  // namespace kelnir::sidecar
