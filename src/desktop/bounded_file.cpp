#include "bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace kelnir {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

shell::Result<BoundedRead> read_bounded_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so a FIFO's open does not wait for a writer; the type is
  // checked on the open file itself, so nothing can swap it in between.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return BoundedRead{true, {}};
    return shell::fail(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return shell::fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return shell::fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return shell::fail(fmt::format("larger than {} bytes", max_bytes));
  BoundedRead read;
  // One byte beyond the bound tells a file that grew after the check.
  read.bytes.resize(max_bytes + 1);
  std::size_t filled = 0;
  while (filled < read.bytes.size()) {
    const ssize_t n = ::read(fd.get(), read.bytes.data() + filled, read.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::fail(std::strerror(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return shell::fail(fmt::format("larger than {} bytes", max_bytes));
  read.bytes.resize(filled);
  return read;
}

}  // namespace kelnir
