#pragma once
// Runs a piece of a test against a disk that runs out of room: in a child
// process, on a tmpfs of a given size that the child mounts in a mount
// namespace of its own (needs CAP_SYS_ADMIN: root in CI, and nothing leaks to
// the machine), or, where mounting is impossible, on the ordinary disk with
// the child's file size limit (RLIMIT_FSIZE) set to that size, so writes past
// it fail with EFBIG instead of ENOSPC. Either way every write past the limit
// fails, as on a full disk.
//
// The piece runs in the child, so it cannot use gtest's assertions; it answers
// "" when everything held, otherwise what did not. A crash or an exception
// that ends the child is reported as a failure too.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelnir::test {

class SmallDisk {
 public:
  enum class Kind { tmpfs, file_size_limit };

  Kind kind() const { return kind_; }
  const std::filesystem::path& folder() const { return folder_; }
  const char* described() const { return kind_ == Kind::tmpfs ? "full tmpfs" : "file size limit (no mount possible)"; }

  // Leaves no room at all: fills the tmpfs, or drops the size limit to 0.
  void fill() const {
    if (kind_ == Kind::file_size_limit) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
      return;
    }
    std::ofstream filler(folder_ / ".filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  struct Outcome {
    std::string skipped;  // why the piece could not run at all
    std::string failure;  // what did not hold ("" when all held)
    std::string how;      // which kind of small disk was used
  };

  // Runs `piece` twice, each time in a fresh folder below `base`: on a tmpfs
  // (where mounting works) and with the file size limit.
  static std::vector<Outcome> run_each_kind(const std::filesystem::path& base, std::size_t bytes,
                                            const std::function<std::string(const SmallDisk&)>& piece) {
    std::vector<Outcome> outcomes;
    for (auto [kind, name] :
         {std::pair{Kind::tmpfs, "small-tmpfs"}, std::pair{Kind::file_size_limit, "small-limited"}}) {
      std::filesystem::create_directories(base / name);
      outcomes.push_back(run(base / name, bytes, piece, kind));
    }
    return outcomes;
  }

  // Runs `piece` in a child process with `folder` (an empty folder the caller
  // made) limited to `bytes`: on a tmpfs when `wanted` is that and mounting
  // works, otherwise with the file size limit.
  static Outcome run(const std::filesystem::path& folder, std::size_t bytes,
                     const std::function<std::string(const SmallDisk&)>& piece, Kind wanted = Kind::tmpfs) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {"no pipe: " + std::string(std::strerror(errno)), {}, {}};
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return {"no child process: " + std::string(std::strerror(errno)), {}, {}};
    }
    if (child == 0) {
      ::close(pipe_fds[0]);
      const bool mounted = wanted == Kind::tmpfs && mount_tmpfs(folder, bytes);
      SmallDisk disk(folder, mounted ? Kind::tmpfs : Kind::file_size_limit);
      if (disk.kind_ == Kind::file_size_limit) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::string answer = std::string(disk.described()) + '\n' + piece(disk);
      for (std::size_t at = 0; at < answer.size();) {
        const ssize_t n = ::write(pipe_fds[1], answer.data() + at, answer.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    const auto newline = answer.find('\n');
    if (newline == std::string::npos) {
      outcome.failure = WIFSIGNALED(status) ? "the child ended by signal " + std::to_string(WTERMSIG(status))
                                            : "the child ended with code " + std::to_string(WEXITSTATUS(status));
      return outcome;
    }
    outcome.how = answer.substr(0, newline);
    outcome.failure = answer.substr(newline + 1);
    return outcome;
  }

 private:
  SmallDisk(std::filesystem::path folder, Kind kind) : folder_(std::move(folder)), kind_(kind) {}

  static bool mount_tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }

  std::filesystem::path folder_;
  Kind kind_;
};

}  // namespace kelnir::test
