#include "shell/single_instance_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>

#include "instance_claim.h"
#include "launch_request.hpp"
#include "shell/dedicated_thread.hpp"
#include "shell/log.hpp"
#include "shell/unique_fd.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

using namespace detail;  // the hand-over's terms and request
// Connections served at once. One more makes room by dropping the oldest:
// a launch sends its request at once, so a crowd of idle clients of the same
// user never keeps a launch waiting in the listen queue.
constexpr std::size_t kMaxOpenConnections = 32;

std::string errno_text(int e) { return std::strerror(e); }

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::vector<std::string> own_command_line() {
  std::string all;
  if (std::FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

LaunchRequest own_launch_request() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return LaunchRequest{own_command_line(), ec ? std::string() : cwd.string()};
}

Result<std::filesystem::path> instance_folder(const std::string& identifier) {
  char folder[PATH_MAX];
  char error[600];
  if (instance_claim_folder(identifier.c_str(), folder, sizeof folder, error, sizeof error) != 0) return fail(error);
  return std::filesystem::path(folder);
}

struct SingleInstanceLock::Listener {
  UniqueFd wake_read, wake_write;
  DedicatedThread thread;
};

SingleInstanceLock::SingleInstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::adopt(int lock_fd, int listen_fd,
                                                              std::filesystem::path socket_path) {
  return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(lock_fd, listen_fd, std::move(socket_path)));
}

Result<std::variant<std::unique_ptr<SingleInstanceLock>, SingleInstanceLock::HandedOver>> SingleInstanceLock::acquire(
    const std::filesystem::path& folder, const std::string& identifier, const LaunchRequest& mine) {
  const std::string request = encode_launch_request(mine);
  instance_claim claim{};
  switch (instance_claim_acquire(folder.c_str(), identifier.c_str(), request.data(), request.size(), &claim)) {
    case INSTANCE_CLAIM_HELD:
      return adopt(claim.lock_fd, claim.listen_fd, claim.socket_path);
    case INSTANCE_CLAIM_HANDED_OVER:
      return HandedOver{};
    case INSTANCE_CLAIM_FAILED:
      break;
  }
  return fail(claim.error);
}

namespace {

// One accepted launch: what it sent so far and when it must have finished.
struct PendingLaunch {
  UniqueFd fd;
  std::string received;
  Clock::time_point deadline;
};

// Reads what `launch` has ready without blocking. True when the connection is
// finished with (answered, refused or broken) and can be dropped.
bool serve(PendingLaunch& launch, const std::function<void(LaunchRequest)>& on_request) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(launch.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) break;
    launch.received.append(buf, static_cast<std::size_t>(n));
    if (launch.received.size() > kMaxRequestBytes) {
      log::warn(kLogTarget, "ignored an oversized launch request");
      return true;
    }
  }
  auto request = decode_launch_request(launch.received);
  if (!request) {
    log::warn(kLogTarget, "ignored a malformed launch request");
    return true;
  }
  // Confirmed once taken: a launch ends as soon as it reads the
  // confirmation, so by then the launch must be ours. Three bytes into a
  // socket nobody has written to yet never block.
  on_request(std::move(*request));
  ::send(launch.fd.get(), kConfirmation.data(), kConfirmation.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return true;
}

// Accepts later launches and serves them side by side, each within its own
// deadline, so one slow or silent client delays nobody else.
void listen_loop(int listen_fd, int wake, const std::function<void(LaunchRequest)>& on_request) {
  std::list<PendingLaunch> open;
  for (;;) {
    std::vector<pollfd> fds{{wake, POLLIN, 0}, {listen_fd, POLLIN, 0}};
    const std::size_t first_launch = fds.size();
    auto next_deadline = Clock::time_point::max();
    for (const auto& launch : open) {
      fds.push_back({launch.fd.get(), POLLIN, 0});
      next_deadline = std::min(next_deadline, launch.deadline);
    }
    const int timeout = open.empty() ? -1 : remaining_ms(next_deadline);
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[0].revents & (POLLIN | POLLHUP))) return;

    const auto now = Clock::now();
    std::size_t i = first_launch;
    for (auto it = open.begin(); it != open.end(); ++i) {
      bool done = false;
      if (fds[i].revents != 0) done = serve(*it, on_request);
      if (!done && now >= it->deadline) {
        log::warn(kLogTarget, "dropped a launch request that did not arrive in time");
        done = true;
      }
      it = done ? open.erase(it) : std::next(it);
    }

    if (fds[1].revents & POLLIN) {
      UniqueFd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      // Only processes of the same user may hand us a launch.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        log::warn(kLogTarget, "refused a launch request from another user");
        continue;
      }
      if (open.size() >= kMaxOpenConnections) {
        log::warn(kLogTarget, "dropped the oldest unfinished launch request to serve a new one");
        open.pop_front();
      }
      open.push_back(PendingLaunch{std::move(conn), {}, Clock::now() + kConnectionDeadline});
    }
  }
}

}  // namespace

void SingleInstanceLock::listen(std::function<void(LaunchRequest)> on_request) {
  if (listener_ || !listen_fd_) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    log::error(kLogTarget, "cannot start listening: {}", errno_text(errno));
    return;
  }
  auto listener = std::make_unique<Listener>();
  listener->wake_read.reset(pipe_fds[0]);
  listener->wake_write.reset(pipe_fds[1]);
  auto thread = DedicatedThread::start(
      {"instance-listener", 0}, [listen_fd = listen_fd_.get(), wake = pipe_fds[0], on_request = std::move(on_request)] {
        listen_loop(listen_fd, wake, on_request);
      });
  if (!thread) {
    log::error(kLogTarget, "cannot start listening: {}", thread.error());
    return;
  }
  listener->thread = std::move(*thread);
  listener_ = std::move(listener);
}

void SingleInstanceLock::release() {
  if (listener_) {
    listener_->wake_write.reset();  // wakes the listening thread
    listener_->thread.join();       // on the listening thread itself, it ends on its own
    listener_.reset();
  }
  if (listen_fd_) {
    listen_fd_.reset();
    ::unlink(socket_path_.c_str());
  }
  lock_fd_.reset();
}

}  // namespace shell
