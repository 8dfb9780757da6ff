#include "sidecar/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/gunzip_pipe.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr mode_t OWNER_ONLY = 0700;  // every right for the owner, none for the group and others

struct ReadArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// An archive path split into its components, "" and "." dropped.
struct EntryPath {
  std::vector<std::string_view> parts;
  bool has_parent_ref = false;  // holds ".."
  std::string joined() const {
    std::string out;
    for (auto part : parts) {
      if (!out.empty()) out += '/';
      out += part;
    }
    return out;
  }
};

// A leading "/" (root) is dropped with the empty components, so absolute
// entry paths land relative to the target folder.
EntryPath split_entry_path(std::string_view path) {
  EntryPath result;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") result.has_parent_ref = true;
    result.parts.push_back(part);
  }
  return result;
}

// A symbolic link stays inside the folder when its target is relative, its
// ".." components come first and do not climb above the folder. Later ".."
// are refused even when they look harmless: after a link component they
// would climb from wherever that link points.
bool symlink_stays_inside(const EntryPath& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = link.parts.size() - 1;  // folders above the link inside the target folder
  std::size_t climbs = 0;
  bool descended = false;
  auto rest = target;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended) return false;
      if (++climbs > depth) return false;
    } else {
      descended = true;
    }
  }
  return true;
}

bool is_special_file(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFCHR: case AE_IFBLK: case AE_IFIFO: case AE_IFSOCK: return true;
    default: return false;
  }
}

shell::Status skip_data(archive* reader) {
  if (archive_read_data_skip(reader) < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader));
  return {};
}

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
    const std::string part(path.parts[i]);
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

// Unpacks one entry below `root` (a canonical folder path ending in '/',
// open as `root_fd`).
shell::Status unpack_entry(archive* reader, archive* writer, archive_entry* entry, const std::string& root,
                           int root_fd) {
  const char* raw_path = archive_entry_pathname(entry);
  if (raw_path == nullptr) return shell::fail("Failed to extract entry: entry without a path");
  EntryPath path = split_entry_path(raw_path);
  if (path.has_parent_ref || path.parts.empty() || is_special_file(entry)) return skip_data(reader);

  std::string relative = path.joined();
  if (auto walked = refuse_links_on_the_way(root_fd, path, path.parts.size() - 1, relative, Missing::create); !walked)
    return walked;
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    EntryPath target = split_entry_path(hardlink);
    if (target.has_parent_ref || target.parts.empty())
      return shell::fail(fmt::format("Failed to extract entry: hard link {} points outside the bundle folder ({})",
                                     relative, hardlink));
    // The target itself is walked too: a hard link to a link would be one
    // more way through it.
    if (auto walked = refuse_links_on_the_way(root_fd, target, target.parts.size(), relative, Missing::stop); !walked)
      return walked;
    archive_entry_set_hardlink(entry, (root + target.joined()).c_str());
  } else if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !symlink_stays_inside(path, target))
      return shell::fail(fmt::format("Failed to extract entry: symbolic link {} points outside the bundle folder ({})",
                                     relative, target != nullptr ? target : ""));
  }
  archive_entry_set_pathname(entry, (root + relative).c_str());
  // The bundle is this user's alone: the owner's bits are kept (executables
  // stay executable), the group's and others' dropped.
  archive_entry_set_perm(entry, archive_entry_perm(entry) & OWNER_ONLY);

  // Any complaint of the writer fails the entry: its warnings include
  // failed writes.
  if (archive_write_header(writer, entry) != ARCHIVE_OK)
    return shell::fail("Failed to extract entry: " + archive_message(writer));
  if (auto copied = copy_data(reader, writer); !copied) return copied;
  if (archive_write_finish_entry(writer) != ARCHIVE_OK)
    return shell::fail("Failed to extract entry: " + archive_message(writer));
  return {};
}

la_ssize_t read_from_pipe(archive* reader, void* client, const void** buffer) {
  auto chunk = static_cast<GunzipPipe*>(client)->next();
  if (!chunk) {
    archive_set_error(reader, EIO, "%s", chunk.error().c_str());
    return -1;
  }
  *buffer = (*chunk)->data();
  return static_cast<la_ssize_t>((*chunk)->size());
}

}  // namespace

shell::Result<std::uint32_t> extract_archive(const fs::path& archive_path, const fs::path& target_dir,
                                             const EntryCounter& on_entry) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return shell::fail("Failed to open archive: " + os_error_text(errno));

  // Entries are written by absolute path below the resolved folder, so the
  // check that nothing is written through a link sees real folders only.
  std::error_code ec;
  fs::path root_path = fs::canonical(target_dir, ec);
  if (ec) root_path = fs::absolute(target_dir, ec);
  std::string root = root_path.native();
  if (root.empty() || root.back() != '/') root += '/';
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return shell::fail("Failed to extract entry: " + os_error_text(errno));

  auto pipe = GunzipPipe::start(std::move(fd));
  if (!pipe) return shell::fail("Failed to read archive entries: " + pipe.error());
  ReadArchive reader(archive_read_new());
  WriteArchive writer(archive_write_disk_new());
  if (!reader || !writer) return shell::fail("Failed to read archive entries: out of memory");
  archive_read_support_format_tar(reader.get());
  // Every entry is walked first (no link among its folders, links it brings
  // stay inside); libarchive's own refusal to pass through links stays on as
  // well, and makes it replace a link in an entry's place instead of following it.
  archive_write_disk_set_options(writer.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

  if (archive_read_open(reader.get(), pipe->get(), nullptr, read_from_pipe, nullptr) != ARCHIVE_OK)
    return shell::fail("Failed to read archive entries: " + archive_message(reader.get()));

  std::uint32_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader.get()));
    if (auto unpacked = unpack_entry(reader.get(), writer.get(), entry, root, root_fd.get()); !unpacked)
      return shell::fail(unpacked.error());
    ++count;
    if (on_entry) on_entry(count);
  }
  // Folder times are applied when the writer closes.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return shell::fail("Failed to extract entry: " + archive_message(writer.get()));
  return count;
}

}  // namespace kelnir::sidecar
