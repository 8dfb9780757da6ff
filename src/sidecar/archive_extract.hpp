#pragma once
// Streaming extraction of a .tar.gz into one folder, entry by entry, without
// letting anything land outside the folder. Decompression runs on a thread
// of its own (GunzipPipe) alongside the writing.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "shell/result.hpp"

namespace kelnir::sidecar {

// Called after each entry handed back by the archive, with the running count.
using EntryCounter = std::function<void(std::uint32_t count)>;

// Extracts `archive` into `target_dir`, which must exist. Error texts:
// "Failed to open archive: {}", "Failed to read archive entries: {}",
// "Failed to read entry: {}", "Failed to extract entry: {}".
// Entries with a ".." component, and device or fifo entries, are skipped but
// counted; absolute entry paths are taken relative to the folder. Refused:
// links whose target leaves the folder, entries whose path on disk passes
// through a link (whether on disk before or laid by the archive), and every
// write error. Nothing is written through a link.
shell::Result<std::uint32_t> extract_archive(const std::filesystem::path& archive,
                                             const std::filesystem::path& target_dir, const EntryCounter& on_entry);

}  // namespace kelnir::sidecar
