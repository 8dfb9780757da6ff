#pragma once
// The disk's own durable replacement of a file, the floor of every settings
// save: write a temporary file beside it, fsync, rename over it, fsync the
// folder. A failing step ends the bench: a floor that did less would flatter.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

[[noreturn]] inline void fail_floor(const char* what) {
  std::perror(what);
  std::exit(1);
}

inline void durable_replace(const std::filesystem::path& target, const std::string& bytes) {
  const std::filesystem::path temp = target.string() + ".floor-tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail_floor("open");
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail_floor("write");
  if (::fsync(fd) != 0) fail_floor("fsync");
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail_floor("rename");
  int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail_floor("open folder");
  ::fsync(folder);
  ::close(folder);
}

}  // namespace bench
