#include "sidecar/readiness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <thread>

#include "shell/log.hpp"
#include "sidecar/os_util.hpp"
#include "sidecar/text_util.hpp"

namespace kelnir::sidecar {

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

UniqueFd connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd pfd{fd.get(), POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool probe_sidecar_health(std::uint16_t port) {
  UniqueFd fd = connect_loopback(port, SIDECAR_PROBE_TIMEOUT_MS);
  if (!fd) return false;
  timeval read_timeout = to_timeval(SIDECAR_PROBE_READ_TIMEOUT_MS);
  timeval write_timeout = to_timeval(SIDECAR_PROBE_TIMEOUT_MS);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
  if (!send_all(fd.get(), HEALTH_REQUEST)) return false;

  char reply[HEALTH_PROBE_READ_BYTES];
  ssize_t got = 0;
  do {
    got = ::recv(fd.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 12) return false;
  std::string_view status(reply, 12);
  return status == "HTTP/1.1 200" || status == "HTTP/1.0 200";
}

std::string sidecar_stderr_hint(const std::optional<std::filesystem::path>& stderr_log) {
  if (!stderr_log) return "Check sidecar-stderr.log for details.";
  std::string shown = display_path(*stderr_log);
  auto content = read_utf8_file(*stderr_log);
  if (!content) return fmt::format("Check {} for details.", shown);
  auto trimmed = trim_unicode_white_space(*content);
  if (trimmed.empty()) return fmt::format("Check {} for details.", shown);
  return fmt::format("Check {}. Last stderr output:\n{}", shown, last_characters(trimmed, STDERR_TAIL_CHARS));
}

shell::Status wait_for_sidecar_ready(SidecarState& state, std::chrono::milliseconds bound,
                                    const std::optional<std::filesystem::path>& stderr_log,
                                    const ListenerOwnerCheck& owner_check) {
  const std::uint16_t port = state.port();
  const auto started = std::chrono::steady_clock::now();
  // Why the last 200 did not count: leads the error text.
  std::optional<std::string> untrusted;
  auto failure = [&untrusted](std::string text) {
    return shell::fail(untrusted ? *untrusted + "\n" + text : std::move(text));
  };
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(SIDECAR_POLL_INTERVAL_MS);
    if (std::chrono::steady_clock::now() - started >= bound) {
      auto bound_seconds = std::llround(std::chrono::duration<double>(bound).count());
      return failure(fmt::format("Sidecar did not become ready on port {} within {}s. {}", port, bound_seconds,
                                 sidecar_stderr_hint(stderr_log)));
    }
    // The error text is built under the lock, so a stop arriving meanwhile
    // waits until the log has been read.
    std::optional<std::string> exited = state.with_child([&](const SharedChild& held) -> std::optional<std::string> {
      if (!held) return std::nullopt;
      SharedChild child = held;
      auto status = child->try_wait();
      if (!status) {
        shell::log::warn(kTarget, "try_wait on sidecar failed: {}", status.error());
        return std::nullopt;
      }
      if (!*status) return std::nullopt;
      return fmt::format("Sidecar exited prematurely with {}. {}", exit_status_text(**status),
                         sidecar_stderr_hint(stderr_log));
    });
    if (exited) return failure(*exited);
    if (probe_sidecar_health(port)) {
      const pid_t server = state.with_child([](const SharedChild& held) { return held ? held->id() : pid_t{0}; });
      auto owned = owner_check(server, port);
      if (owned) {
        shell::log::info(kTarget, "Sidecar became ready on port {} after {:.1f}s", port, seconds_since(started));
        return {};
      }
      if (untrusted != owned.error()) shell::log::warn(kTarget, "Health answer not trusted: {}", owned.error());
      untrusted = owned.error();
    }
  }
}

}  // namespace kelnir::sidecar
