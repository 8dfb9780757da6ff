/*
 * Finds the other live processes whose working folder, command line or, with Mention::anywhere,
 * environment contains a given text, by walking the numbered entries of /proc. Each file is read
 * through read_all, which yields an empty string when it cannot be read, so a process that ends
 * mid-walk is skipped rather than failing the walk.
 */
#include "support/processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// "" when the file cannot be read (the process ended, or is not ours).
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<pid_t> processes_mentioning(const std::string& needle, Mention where) {
  std::vector<pid_t> found;
  std::error_code ec;
  // With the error code, a /proc that cannot be opened gives an empty walk and so an empty result
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string status = read_all(entry.path() / "status");
    if (status.empty() || status.find("State:\tZ") != std::string::npos) continue;  // gone or ended
    std::error_code link_error;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", link_error).string();
    // The cmdline and environ files hold NUL-separated entries, so a needle spanning two entries
    // can still match.
    if (cwd.find(needle) != std::string::npos || read_all(entry.path() / "cmdline").find(needle) != std::string::npos ||
        (where == Mention::anywhere && read_all(entry.path() / "environ").find(needle) != std::string::npos))
      found.push_back(pid);
  }
  return found;
}

}  // namespace test_support
