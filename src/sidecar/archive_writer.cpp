// POSIX form of the entry writer: libarchive's disk writer, with every
// folder on an entry's way walked first by opens that never follow a link.
#include "sidecar/archive_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "sidecar/archive_util.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0700;  // every right for the owner, none for the group and others

struct WriteArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

shell::Status copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader));
    // A failed write (a full disk) comes back as a mere warning; taken as
    // success it would leave a short or hole-filled file behind a marker.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
      return shell::fail("Failed to extract entry: " + archive_message(writer));
  }
}

// What the walk over an entry's folders does with one that does not exist.
enum class Missing { create, stop };

// Refuses a path whose first `folders` components, as they stand on disk
// below `root_fd`, include a link. Written through a link, an entry would land
// wherever that link leads, and a link the archive brings is judged by the
// folders above it being real. Walked with one open per component that never
// follows a link, so what is checked is what the writer will meet. Missing
// folders are made here, owner-only, or end the walk (`Missing::stop`).
shell::Status refuse_links_on_the_way(int root_fd, const EntryPath& path, std::size_t folders, std::string_view shown,
                                      Missing missing) {
  UniqueFd held;
  int current = root_fd;
  std::string walked;
  for (std::size_t i = 0; i < folders && i < path.parts.size(); ++i) {
    const std::string& part = path.parts[i];
    if (!walked.empty()) walked += '/';
    walked += part;
    auto enter = [&] { return UniqueFd(::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); };
    UniqueFd next = enter();
    if (!next && errno == ENOENT && missing == Missing::create) {
      if (::mkdirat(current, part.c_str(), OWNER_ONLY) != 0 && errno != EEXIST)
        return shell::fail(fmt::format("Failed to extract entry: {}: {}", walked, os_error_text(errno)));
      next = enter();
    }
    if (next) {
      held = std::move(next);
      current = held.get();
      continue;
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};  // the writer meets no link here either
    if (error == ELOOP)
      return shell::fail(fmt::format("Failed to extract entry: {} passes through the link {}", shown, walked));
    return shell::fail(fmt::format("Failed to extract entry: {}: {}", walked, os_error_text(error)));
  }
  return {};
}

class DiskWriter final : public EntryWriter {
 public:
  DiskWriter(std::string root, UniqueFd root_fd, WriteArchive writer)
      : root_(std::move(root)), root_fd_(std::move(root_fd)), writer_(std::move(writer)) {}

  shell::Status unpack(archive* reader, archive_entry* entry, const EntryPath& path,
                       const EntryPath* hardlink_target) override {
    const std::string relative = path.joined();
    if (auto walked = refuse_links_on_the_way(root_fd_.get(), path, path.parts.size() - 1, relative, Missing::create);
        !walked)
      return walked;
    if (hardlink_target != nullptr) {
      // The target itself is walked too: a hard link to a link would be one
      // more way through it.
      if (auto walked = refuse_links_on_the_way(root_fd_.get(), *hardlink_target, hardlink_target->parts.size(),
                                                relative, Missing::stop);
          !walked)
        return walked;
      archive_entry_set_hardlink(entry, (root_ + hardlink_target->joined()).c_str());
    }
    archive_entry_set_pathname(entry, (root_ + relative).c_str());
    // The bundle is this user's alone: the owner's bits are kept (executables
    // stay executable), the group's and others' dropped.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & OWNER_ONLY);

    // Any complaint of the writer fails the entry: its warnings include
    // failed writes.
    if (archive_write_header(writer_.get(), entry) != ARCHIVE_OK)
      return shell::fail("Failed to extract entry: " + archive_message(writer_.get()));
    if (auto copied = copy_data(reader, writer_.get()); !copied) return copied;
    if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK)
      return shell::fail("Failed to extract entry: " + archive_message(writer_.get()));
    return {};
  }

  // Folder times are applied when the writer closes.
  shell::Status finish() override {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK)
      return shell::fail("Failed to extract entry: " + archive_message(writer_.get()));
    return {};
  }

 private:
  std::string root_;  // canonical, ending in '/'
  UniqueFd root_fd_;
  WriteArchive writer_;
};

}  // namespace

shell::Result<std::unique_ptr<EntryWriter>> open_entry_writer(const fs::path& target_dir) {
  // Entries are written by absolute path below the resolved folder, so the
  // check that nothing is written through a link sees real folders only.
  std::error_code ec;
  fs::path root_path = fs::canonical(target_dir, ec);
  if (ec) root_path = fs::absolute(target_dir, ec);
  std::string root = root_path.native();
  if (root.empty() || root.back() != '/') root += '/';
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return shell::fail(os_error_text(errno));

  WriteArchive writer(archive_write_disk_new());
  if (!writer) return shell::fail("out of memory");
  // Every entry is walked first (no link among its folders, links it brings
  // stay inside); libarchive's own refusal to pass through links stays on as
  // well, and makes it replace a link in an entry's place instead of following it.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  return std::unique_ptr<EntryWriter>(new DiskWriter(std::move(root), std::move(root_fd), std::move(writer)));
}

}  // namespace kelnir::sidecar
