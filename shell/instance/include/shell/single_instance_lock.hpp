#pragma once
// One running instance per user and application: an advisory lock on a file
// plus a Unix-domain socket beside it, both in a folder only the user can
// reach. The first process holds the lock and listens; a later process finds
// the lock taken, hands its arguments and working folder over the socket and
// ends. The kernel drops the lock when its holder dies, so the socket a
// crashed instance left behind is simply replaced by the next start.
// On Windows a named mutex is the lock and a named pipe that only this user
// may open is the socket, both named after the user, the identifier and the
// folder; the system drops both with the last handle.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.hpp"
#if !defined(_WIN32)
#include "shell/unique_fd.hpp"
#endif

namespace shell {

struct LaunchRequest {
  std::vector<std::string> args;  // the later launch's command line, program first
  std::string cwd;                // its working folder
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an
// absolute path to a folder of ours open to no one else, else
// "<state>/<identifier>" made with mode 0700 under $XDG_STATE_HOME or
// "<home>/.local/state", never in a shared folder (refused when a folder on
// the way is another user's or writable by others, or the folder itself is
// a link or open to others).
Result<std::filesystem::path> instance_folder(const std::string& identifier);

class SingleInstanceLock {
 public:
  // The other instance accepted our request; the caller should end now.
  struct HandedOver {};

  // Takes the lock in `folder` for `identifier`, or, when another process
  // holds it, hands `mine` to that process. Fails when the lock cannot be
  // taken and the running instance cannot be reached.
  static Result<std::variant<std::unique_ptr<SingleInstanceLock>, HandedOver>> acquire(
      const std::filesystem::path& folder, const std::string& identifier, const LaunchRequest& mine);
  // The same in this user's instance folder, for this process's own launch;
  // an empty `identifier` stands for "shell".
  static Result<std::variant<std::unique_ptr<SingleInstanceLock>, HandedOver>> acquire_for(std::string identifier);
#if !defined(_WIN32)
  // The lock a launcher took before this process loaded its C++ parts: the
  // locked file, the listening socket and the socket's path, now owned here.
  static std::unique_ptr<SingleInstanceLock> adopt(int lock_fd, int listen_fd, std::filesystem::path socket_path);
#endif

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Starts accepting later launches on a thread of its own; `on_request`
  // runs on that thread, once per accepted launch. Launches are served side
  // by side; each has a few seconds in all to send its request.
  void listen(std::function<void(LaunchRequest)> on_request);

  // Stops listening, removes the socket and drops the lock (a restart does
  // this before it starts the new process). Idempotent.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Listener;
#if defined(_WIN32)
  SingleInstanceLock(void* mutex, void* first_pipe, std::filesystem::path pipe_name);
  void* mutex_ = nullptr;
  void* first_pipe_ = nullptr;  // the pipe's first instance, until listening
#else
  SingleInstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
#endif
  std::filesystem::path socket_path_;
  std::unique_ptr<Listener> listener_;
};

// The command line of this process, program first (from /proc/self/cmdline;
// on Windows as CommandLineToArgvW splits it).
std::vector<std::string> own_command_line();

// This process's command line and working folder.
LaunchRequest own_launch_request();

}  // namespace shell
