#include "sidecar/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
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
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
      return shell::fail("Failed to extract entry: " + archive_message(writer));
  }
}

// Unpacks one entry below `root` (a canonical folder path ending in '/').
shell::Status unpack_entry(archive* reader, archive* writer, archive_entry* entry, const std::string& root) {
  const char* raw_path = archive_entry_pathname(entry);
  if (raw_path == nullptr) return shell::fail("Failed to extract entry: entry without a path");
  EntryPath path = split_entry_path(raw_path);
  if (path.has_parent_ref || path.parts.empty() || is_special_file(entry)) return skip_data(reader);

  std::string relative = path.joined();
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    EntryPath target = split_entry_path(hardlink);
    if (target.has_parent_ref || target.parts.empty())
      return shell::fail(fmt::format("Failed to extract entry: hard link {} points outside the bundle folder ({})",
                                     relative, hardlink));
    archive_entry_set_hardlink(entry, (root + target.joined()).c_str());
  } else if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !symlink_stays_inside(path, target))
      return shell::fail(fmt::format("Failed to extract entry: symbolic link {} points outside the bundle folder ({})",
                                     relative, target != nullptr ? target : ""));
  }
  archive_entry_set_pathname(entry, (root + relative).c_str());

  if (archive_write_header(writer, entry) < ARCHIVE_WARN)
    return shell::fail("Failed to extract entry: " + archive_message(writer));
  if (auto copied = copy_data(reader, writer); !copied) return copied;
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN)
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
                                             const EntryCounter& on_entry, TargetState target_state) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return shell::fail("Failed to open archive: " + os_error_text(errno));

  // Entries are written by absolute path below the resolved folder, so the
  // check that nothing is written through a link sees real folders only.
  std::error_code ec;
  fs::path root_path = fs::canonical(target_dir, ec);
  if (ec) root_path = fs::absolute(target_dir, ec);
  std::string root = root_path.native();
  if (root.empty() || root.back() != '/') root += '/';

  auto pipe = GunzipPipe::start(std::move(fd));
  if (!pipe) return shell::fail("Failed to read archive entries: " + pipe.error());
  ReadArchive reader(archive_read_new());
  WriteArchive writer(archive_write_disk_new());
  if (!reader || !writer) return shell::fail("Failed to read archive entries: out of memory");
  archive_read_support_format_tar(reader.get());
  // Every link the archive brings is checked to stay inside the folder, so
  // writing through one cannot leave it. Links already on disk are another
  // matter: when the folder was not empty, libarchive refuses any path that
  // passes through a link (costing a walk over every path component).
  int options = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
  if (target_state == TargetState::may_hold_files) options |= ARCHIVE_EXTRACT_SECURE_SYMLINKS;
  archive_write_disk_set_options(writer.get(), options);

  if (archive_read_open(reader.get(), pipe->get(), nullptr, read_from_pipe, nullptr) != ARCHIVE_OK)
    return shell::fail("Failed to read archive entries: " + archive_message(reader.get()));

  std::uint32_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader.get()));
    if (auto unpacked = unpack_entry(reader.get(), writer.get(), entry, root); !unpacked)
      return shell::fail(unpacked.error());
    ++count;
    if (on_entry) on_entry(count);
  }
  // Folder times are applied when the writer closes.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return shell::fail("Failed to extract entry: " + archive_message(writer.get()));
  return count;
}

}  // namespace kelnir::sidecar
