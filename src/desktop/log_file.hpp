#pragma once
// The program's own log: one file in the application's log folder, the
// user's alone, cut over to a new file when it reaches its size limit with
// a few earlier files kept ("kelnir-ostrel.1.log" the newest of them).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/log.hpp"
#include "shell/result.hpp"

namespace kelnir {

inline constexpr std::string_view LOG_FILE_NAME = "kelnir-ostrel.log";
inline constexpr std::uintmax_t LOG_FILE_LIMIT_BYTES = 4u * 1024 * 1024;
inline constexpr int LOG_FILES_KEPT = 3;  // besides the current one

class LogFile {
 public:
  // Opens (appending) `folder`/kelnir-ostrel.log, making the folder the
  // user's alone when it has to create it.
  static shell::Result<std::shared_ptr<LogFile>> open(std::filesystem::path folder,
                                                      std::uintmax_t limit_bytes = LOG_FILE_LIMIT_BYTES,
                                                      int files_kept = LOG_FILES_KEPT);

  // One line: UTC time, level, target, message. Thread-safe; a line that
  // cannot be written is dropped (logging never fails the program).
  void write(const shell::log::Record& record);

  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path folder, std::uintmax_t limit_bytes, int files_kept);
  bool open_current();
  void rotate();
  std::filesystem::path kept(int number) const;

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::uintmax_t limit_bytes_;
  int files_kept_;
  std::mutex mutex_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
};

// The level a run logs at: KELNIR_LOG=error|warn|info|debug, info when unset
// or unknown.
shell::log::Level log_level_from(std::optional<std::string_view> setting);

// Sends every log line at `level` or above to `file`, from now on.
void install_log_sink(std::shared_ptr<LogFile> file, shell::log::Level level);

// The program's log for the application `identifier`: its log folder, the
// level from KELNIR_LOG, and a first line naming the version. Without a
// folder or file the program runs on without a log.
void start_program_log(const std::string& identifier, std::string_view version);

}  // namespace kelnir
