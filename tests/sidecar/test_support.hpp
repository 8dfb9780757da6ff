#pragma once
// Shared helpers of the supervisor tests: temporary folders, a log capture,
// and .tar.gz archives written entry by entry (so they can hold the hostile
// entries that ordinary tar tools refuse to make).
#include <archive.h>
#include <archive_entry.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "shell/log.hpp"
#include "shell/read_file.hpp"
#include "support/temp_folder.hpp"

namespace kelnir::sidecar::test {

// The shared temporary folder, named for these tests.
struct TempDir : test_support::TempFolder {
  TempDir() : test_support::TempFolder("kelnir-sidecar") {}
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// "" when the file cannot be read.
inline std::string read_file(const std::filesystem::path& path) { return shell::read_file_bytes(path).value_or(""); }

// Captures every log record while alive.
class LogCapture {
 public:
  LogCapture() {
    shell::log::set_sink([this](const shell::log::Record& r) {
      std::lock_guard lock(mutex_);
      records_.push_back(r);
    });
  }
  ~LogCapture() { shell::log::set_sink({}); }
  std::vector<shell::log::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> messages(shell::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  bool contains(shell::log::Level level, const std::string& text) const {
    for (const auto& m : messages(level))
      if (m == text) return true;
    return false;
  }
  // Every line so far, for a failing assertion.
  std::string text() const {
    std::string out;
    for (const auto& r : records()) out += "  " + r.target + ": " + r.message + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<shell::log::Record> records_;
};

struct ArchiveEntry {
  enum class Kind { file, dir, symlink, hardlink } kind = Kind::file;
  std::string path;
  std::string content;  // file content, or the link target
  unsigned mode = 0;    // 0: 0644 for files, 0755 for folders
};

inline ArchiveEntry file_entry(std::string path, std::string content = "x") {
  return {ArchiveEntry::Kind::file, std::move(path), std::move(content)};
}
inline ArchiveEntry dir_entry(std::string path) { return {ArchiveEntry::Kind::dir, std::move(path), {}}; }
inline ArchiveEntry symlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Kind::symlink, std::move(path), std::move(target)};
}
inline ArchiveEntry hardlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Kind::hardlink, std::move(path), std::move(target)};
}

inline void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
  std::filesystem::create_directories(out.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
#ifdef _WIN32
  // Entry names are UTF-8 on every system, as the bundle is packed.
  archive_write_open_filename_w(a, out.c_str());
  const auto set_pathname = archive_entry_set_pathname_utf8;
  const auto set_symlink = archive_entry_set_symlink_utf8;
  const auto set_hardlink = archive_entry_set_hardlink_utf8;
#else
  archive_write_open_filename(a, out.c_str());
  const auto set_pathname = archive_entry_set_pathname;
  const auto set_symlink = archive_entry_set_symlink;
  const auto set_hardlink = archive_entry_set_hardlink;
#endif
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.mode != 0 ? e.mode : 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, e.mode != 0 ? e.mode : 0755);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The four required paths plus `server.js` with the given source.
inline std::vector<ArchiveEntry> minimal_bundle(std::string server_js = "// server\n") {
  return {file_entry("server.js", std::move(server_js)), file_entry("node_modules/next/package.json", "{}"),
          file_entry(".next/static/chunks/a.js", "1"), file_entry(".next/static/media/a.txt", "2")};
}

}  // namespace kelnir::sidecar::test

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

namespace kelnir::sidecar::test {

// A file opened (created, emptied) for writing, closed at scope end.
class UniqueFdForTest {
 public:
  explicit UniqueFdForTest(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~UniqueFdForTest() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFdForTest(const UniqueFdForTest&) = delete;
  UniqueFdForTest& operator=(const UniqueFdForTest&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kelnir::sidecar::test
#endif
