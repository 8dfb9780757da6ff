/*
 * Drives one extraction: the archive file feeds a GunzipPipe, libarchive reads tar headers from
 * the pipe's chunks through read_from_pipe, and unpack_entry applies the shared path and link
 * rules before the platform EntryWriter lays each entry down. The first failure ends the whole run
 * and leaves earlier entries on disk; finish runs only after the last header.
 */
#include "sidecar/archive_extract.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <string>

#include "sidecar/archive_entry_path.hpp"
#include "sidecar/archive_util.hpp"
#include "sidecar/archive_writer.hpp"
#include "sidecar/gunzip_pipe.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

shell::Status skip_data(archive* reader) {
  // Warnings count as success; only results below ARCHIVE_WARN fail.
  if (archive_read_data_skip(reader) < ARCHIVE_WARN)
    return shell::fail("Failed to read entry: " + archive_message(reader));
  return {};
}

// Applies the rules every system shares, then hands the entry to the
// system's writer.
shell::Status unpack_entry(archive* reader, EntryWriter& writer, archive_entry* entry) {
  const char* raw_path = entry_pathname(entry);
  if (raw_path == nullptr) return shell::fail("Failed to extract entry: entry without a path");
  const EntryPath path = split_entry_path(raw_path);
  // Skipped entries still return success, so the caller counts them.
  if (path.has_parent_ref || path.parts.empty() || is_special_file(entry)) return skip_data(reader);

  const std::string relative = path.joined();
  // A hard link is checked before the entry's type, and its target is split by the same rules, so
  // an absolute target also lands inside the folder.
  if (const char* hardlink = entry_hardlink(entry)) {
    const EntryPath target = split_entry_path(hardlink);
    if (target.has_parent_ref || target.parts.empty())
      return shell::fail(fmt::format("Failed to extract entry: hard link {} points outside the bundle folder ({})",
                                     relative, hardlink));
    return writer.unpack(reader, entry, path, &target);
  }
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = entry_symlink(entry);
    // A link without a target is refused like one that leaves the folder.
    if (target == nullptr || !symlink_stays_inside(path, target))
      return shell::fail(fmt::format("Failed to extract entry: symbolic link {} points outside the bundle folder ({})",
                                     relative, target != nullptr ? target : ""));
  }
  return writer.unpack(reader, entry, path, nullptr);
}

la_ssize_t read_from_pipe(archive* reader, void* client, const void** buffer) {
  auto chunk = static_cast<GunzipPipe*>(client)->next();
  if (!chunk) {
    // The error is set on the reader, so the pending libarchive call fails and its message carries
    // the pipe's text.
    archive_set_error(reader, EIO, "%s", chunk.error().text().c_str());
    return -1;
  }
  *buffer = (*chunk)->data();
  return static_cast<la_ssize_t>((*chunk)->size());
}

}  // namespace

shell::Result<std::uint32_t> extract_archive(const fs::path& archive_path, const fs::path& target_dir,
                                             const EntryCounter& on_entry) {
  UniqueFd fd(open_for_reading(archive_path));
  if (!fd) return shell::fail("Failed to open archive: " + os_error_text(errno));
  auto writer = open_entry_writer(target_dir);
  if (!writer) return shell::fail("Failed to extract entry: " + writer.error());

  auto pipe = GunzipPipe::start(std::move(fd));
  if (!pipe) return shell::fail("Failed to read archive entries: " + pipe.error());
  // Declared after pipe, so the reader is freed first, while the pipe its callback reads still
  // exists.
  ReadArchive reader(archive_read_new());
  if (!reader) return shell::fail("Failed to read archive entries: out of memory");
  // Only tar is enabled; gzip is undone by the pipe.
  archive_read_support_format_tar(reader.get());
#ifdef _WIN32
  // Names in the archive are UTF-8 (the bundle is packed that way), not the
  // system's ANSI code page.
  (void)archive_read_set_options(reader.get(), "tar:hdrcharset=UTF-8");
#endif

  if (archive_read_open(reader.get(), pipe->get(), nullptr, read_from_pipe, nullptr) != ARCHIVE_OK)
    return shell::fail("Failed to read archive entries: " + archive_message(reader.get()));

  std::uint32_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader.get()));
    if (auto unpacked = unpack_entry(reader.get(), **writer, entry); !unpacked) return shell::fail(unpacked.error());
    ++count;
    // Called after the entry is fully written or skipped, with count starting at 1.
    if (on_entry) on_entry(count);
  }
  if (auto finished = (*writer)->finish(); !finished) return shell::fail(finished.error());
  return count;
}

}  // namespace kelnir::sidecar
