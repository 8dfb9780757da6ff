/*
 * Writes the program's log lines to one file opened for appending and rotates that file by size.
 * LogFile::open creates the folder, then open_current opens the file, makes it owner-only and
 * reads its current size. write formats a line and, under the mutex, rotates when the line would
 * push size_ past the limit, then appends and flushes. rotate moves each numbered file up one
 * place, turns the current file into number 1 and reopens. install_log_sink routes shell log
 * records at or above a level to a shared LogFile, and start_program_log sets all of this up from
 * the environment.
 */
#include "log_file.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "shell/paths.hpp"
#include "shell/private_files.hpp"

namespace kelnir {

namespace fs = std::filesystem;

namespace {

long current_process_id() {
#ifdef _WIN32
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

std::string_view level_name(shell::log::Level level) {
  switch (level) {
    case shell::log::Level::error:
      return "ERROR";
    case shell::log::Level::warn:
      return "WARN";
    case shell::log::Level::info:
      return "INFO";
    case shell::log::Level::debug:
      return "DEBUG";
  }
  return "INFO";
}

// Line breaks inside a message would read as lines of their own.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Escapes CR and LF as two-character sequences, so "a\nb" becomes a, a backslash, n, then b;
  // every other byte passes through unchanged.
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

}  // namespace

LogFile::LogFile(fs::path folder, std::uintmax_t limit_bytes, int files_kept)
    : folder_(std::move(folder)), path_(folder_ / LOG_FILE_NAME), limit_bytes_(limit_bytes), files_kept_(files_kept) {}

shell::Result<std::shared_ptr<LogFile>> LogFile::open(fs::path folder, std::uintmax_t limit_bytes, int files_kept) {
  if (auto created = shell::create_private_folders(folder); !created)
    return shell::fail("Failed to create log folder: " + created.error());
  std::shared_ptr<LogFile> file(new LogFile(std::move(folder), limit_bytes, files_kept));
  if (!file->open_current()) return shell::fail("Failed to open log file " + file->path_.string());
  return file;
}

bool LogFile::open_current() {
  // Closing and clearing the error flags lets the same stream be reopened after a rotation or a
  // failed write.
  out_.close();
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_) return false;
  std::error_code ec;
  // Its lines name this user's files and servers: the user's alone, also
  // when an earlier version left it open.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  // If the size cannot be read it counts as 0, so the next write never rotates first.
  const auto size = fs::file_size(path_, ec);
  size_ = ec ? 0 : size;
  return true;
}

fs::path LogFile::kept(int number) const {
  // With the default name, kept(2) is the folder joined with "kelnir-ostrel.2.log".
  return folder_ / fmt::format("{}.{}.log", fs::path(LOG_FILE_NAME).stem().string(), number);
}

void LogFile::rotate() {
  out_.close();
  std::error_code ec;
  // With files_kept_ 3, .3 is removed, .2 becomes .3, .1 becomes .2, the current file becomes .1,
  // and a fresh file opens. Errors are ignored, so a missing number never stops the shift. With 0
  // kept, the current file is only deleted.
  fs::remove(kept(files_kept_), ec);
  for (int number = files_kept_ - 1; number >= 1; --number) fs::rename(kept(number), kept(number + 1), ec);
  if (files_kept_ >= 1)
    fs::rename(path_, kept(1), ec);
  else
    fs::remove(path_, ec);
  (void)open_current();
}

void LogFile::write(const shell::log::Record& record) {
  // The line is built before the lock is taken, so the mutex guards only the size check, the
  // rotation and the append.
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z {} {}: {}\n", now, level_name(record.level),
                                       record.target, one_line(record.message));
  std::scoped_lock lock(mutex_);
  // With the 4 MiB limit (4194304) and size_ at 4194300, a 10-byte line triggers rotation. Because
  // size_ must be above 0, a single line longer than the limit goes into an empty file as it is,
  // with no rotation.
  if (size_ > 0 && size_ + line.size() > limit_bytes_) rotate();
  // A stream left in a failed state, for example after a reopen that failed, drops the line.
  if (!out_) return;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();  // a crash right after must not lose the line that explains it
  // size_ grows only when the write succeeded.
  if (out_) size_ += line.size();
}

shell::log::Level log_level_from(std::optional<std::string_view> setting) {
  if (!setting) return shell::log::Level::info;
  // Matching is exact and case-sensitive, so "DEBUG" or "Debug" give info.
  if (*setting == "debug") return shell::log::Level::debug;
  if (*setting == "warn") return shell::log::Level::warn;
  if (*setting == "error") return shell::log::Level::error;
  return shell::log::Level::info;
}

void install_log_sink(std::shared_ptr<LogFile> file, shell::log::Level level) {
  // The lambda shares ownership of the file and keeps it open for as long as this sink stays
  // installed.
  shell::log::set_sink([file = std::move(file), level](const shell::log::Record& record) {
    // The levels run from error (most severe) to debug.
    if (static_cast<int>(record.level) <= static_cast<int>(level)) file->write(record);
  });
}

void start_program_log(const std::string& identifier, std::string_view version) {
  auto folder = shell::PathResolver(identifier).app_log_dir();
  if (!folder) return;
  auto file = LogFile::open(*folder);
  if (!file) return;
  // When KELNIR_LOG is unset, log_level_from gets nullopt and the level is info.
  const char* setting = std::getenv("KELNIR_LOG");
  const auto level = log_level_from(setting ? std::optional<std::string_view>(setting) : std::nullopt);
  install_log_sink(*file, level);
  shell::log::info("kelnir_ostrel_lib", "Kelnir Ostrel {} starting (process {})", version, current_process_id());
}

}  // namespace kelnir
