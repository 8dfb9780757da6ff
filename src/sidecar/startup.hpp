#pragma once
// The supervisor's start-up: start the local server, wait for it, send
// window `main` to its login page (or to an error page) and set off the
// login watchdog, the delayed update start and the exit watcher on the async
// runtime.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/readiness.hpp"

namespace kelnir::sidecar {

inline constexpr std::string_view PREPARING_STATUS = "Preparing application files...";
inline constexpr std::string_view STARTING_STATUS = "Starting server...";
inline constexpr std::string_view LOGIN_URL = "http://127.0.0.1:{}/login?desktop=1&v={}";
inline constexpr std::string_view SPLASH_STATUS_SCRIPT =
    "try { document.getElementById('status').textContent = '{}'; } catch(_) {}";
inline constexpr std::chrono::seconds LOGIN_WATCHDOG_DELAY_S{8};

// The waits of the supervisor; tests shorten them.
struct SupervisorTimings {
  std::chrono::milliseconds ready_wait = SIDECAR_READY_WAIT;
  std::chrono::milliseconds login_watchdog_delay = LOGIN_WATCHDOG_DELAY_S;
  std::chrono::milliseconds exit_watch_interval = std::chrono::seconds(1);
  // Whose health answer counts; replaced only where the system cannot name a
  // socket's owner (Wine).
  ListenerOwnerCheck owner_check = confirm_listener_owner;
};

// The delayed start of the background update check, run as a task of the
// async runtime after the server became ready; it must not block. The
// updater provides it as the application's managed state; an application
// without it starts no check.
struct BackgroundUpdateStarter {
  std::function<void(shell::AppHandle)> start;
};

// The start-up's body: it waits on the server's start and readiness.
void start_sidecar_and_navigate(shell::AppHandle app);
void start_sidecar_and_navigate(shell::AppHandle app, const SupervisorTimings& timings);
// Runs start_sidecar_and_navigate on the runtime's blocking pool and returns
// at once; false when the runtime has stopped taking work.
bool start_sidecar_in_background(const shell::AppHandle& app, SupervisorTimings timings = {});

// The loading page's latest status text while `main` still shows (or is
// still loading) the loading page. A script evaluated before that page has
// loaded is lost, so the text is written again once it has (see
// deliver_splash_status). Registered as managed state at start-up.
class SplashStatus {
 public:
  void remember(std::string_view text);
  // `main` leaves the loading page for `next_address` (the login page or an
  // error page): nothing is written any more.
  void finish(std::string next_address);
  std::optional<std::string> latest() const;
  // Where `main` was sent last, once it has left the loading page.
  std::optional<std::string> next_address() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> next_address_;
  bool finished_ = false;
};

// Writes `text` into the loading page's `status` element of `main` and
// remembers it. The text goes into the script unescaped; callers pass fixed
// texts only.
void set_splash_status(const shell::AppHandle& app, std::string_view text);
// Writes the remembered status again; the window-event handler calls it
// when `main` has finished loading a page. When `main` shows the loading page
// again after it had left it (a reload, a restored history entry), it is
// sent on to where it had gone instead of spinning for good.
void deliver_splash_status(const shell::AppHandle& app);

// The login page address for a port and version text.
std::string login_url(std::uint16_t port, std::string_view version);

// Backslash, line feed, carriage return, double quote and apostrophe escaped
// for a single-quoted script string.
std::string escape_js_string(std::string_view text);

// The login watchdog's script for an (unescaped) login address.
std::string login_retry_script(std::string_view login_address);

// The login watchdog's one look at `main`, run by a runtime timer after its
// delay.
void check_desktop_login(shell::Window& main, const std::string& login_address);
// Checks every `interval` on the runtime's timers whether the server has
// ended, for the program's whole life or until the program stops the server
// itself; returns at once.
void watch_sidecar_exit(const shell::AppHandle& app, std::chrono::milliseconds interval = std::chrono::seconds(1));
// Waits until `server` ends and then admits no page origin any more: the
// freed port is anyone's to bind.
void revoke_origins_when_server_ends(shell::AppHandle app, SharedChild server);

}  // namespace kelnir::sidecar

namespace kelnir {
using sidecar::deliver_splash_status;
using sidecar::set_splash_status;
using sidecar::SplashStatus;
using sidecar::start_sidecar_and_navigate;
}  // namespace kelnir
