#include "sidecar/readiness.hpp"

#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "shell/log.hpp"
#include "sidecar/text_util.hpp"

namespace kelnir::sidecar {

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::optional<int> health_reply_status(std::string_view first_read) {
  if (first_read.size() < 12) return std::nullopt;
  const std::string_view version = first_read.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ") return std::nullopt;
  int status = 0;
  for (char digit : first_read.substr(9, 3)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    status = status * 10 + (digit - '0');
  }
  return status;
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

namespace {

// The pause between two probes waits on the server itself, so an early end
// is seen at once rather than after the pause. Without a server to watch
// (or when watching it fails) it is a plain pause.
void pause_before_next_probe(SidecarState& state) {
  const SharedChild child = state.with_child([](const SharedChild& held) { return held; });
  if (child && child->wait(SIDECAR_POLL_INTERVAL_MS)) return;
  std::this_thread::sleep_for(SIDECAR_POLL_INTERVAL_MS);
}

}  // namespace

shell::Status wait_for_sidecar_ready(SidecarState& state, std::chrono::milliseconds bound,
                                     const std::optional<std::filesystem::path>& stderr_log,
                                     const ListenerOwnerCheck& owner_check) {
  const std::uint16_t port = state.port();
  const auto started = std::chrono::steady_clock::now();
  // Why the last 200 did not count: leads the error text.
  std::optional<std::string> untrusted;
  bool missing_route_logged = false;
  auto failure = [&untrusted](std::string text) {
    return shell::fail(untrusted ? *untrusted + "\n" + text : std::move(text));
  };
  for (bool first = true;; first = false) {
    if (!first) pause_before_next_probe(state);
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
    const auto status = probe_sidecar_status(port);
    if (status != 200 && status != 404) continue;
    if (status == 404 && missing_route_logged) continue;
    const pid_t server = state.with_child([](const SharedChild& held) { return held ? held->id() : pid_t{0}; });
    auto owned = owner_check(server, port);
    if (status == 404) {
      // A definite answer that will not change while this server runs: say
      // so once, so the maker finds why the wait goes on.
      if (owned) {
        shell::log::warn(kTarget,
                         "The local server answers 404 Not Found for {}: its bundle has no health route, so the "
                         "window stays on its loading page until the wait of {}s ends",
                         HEALTH_ROUTE, std::chrono::duration_cast<std::chrono::seconds>(bound).count());
        missing_route_logged = true;
      }
      continue;
    }
    if (owned) {
      shell::log::info(kTarget, "Sidecar became ready on port {} after {:.1f}s", port, seconds_since(started));
      return {};
    }
    if (untrusted != owned.error()) shell::log::warn(kTarget, "Health answer not trusted: {}", owned.error());
    untrusted = owned.error();
  }
}

}  // namespace kelnir::sidecar
