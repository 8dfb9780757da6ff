#pragma once
// File-descriptor ownership, system error texts and path checks.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>

namespace kelnir::sidecar {

// The system's message for an errno value, e.g. "No such file or directory (os error 2)".
inline std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// A path exists when its metadata can be read, links followed; any error of
// that query counts as missing.
inline bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace kelnir::sidecar
