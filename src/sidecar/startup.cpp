#include "sidecar/startup.hpp"

#include <fmt/format.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/assets.hpp"
#include "shell/log.hpp"
#include "sidecar/error_pages.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/spawn.hpp"

namespace kelnir::sidecar {

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";
// How long the end watch waits on the server before it looks whether the
// program is ending.
constexpr std::chrono::milliseconds SERVER_END_WATCH_STEP{250};

// `main` is about to leave the loading page for `address`.
void finish_splash(const shell::AppHandle& app, const std::string& address) {
  if (auto status = app.state<SplashStatus>()) status->finish(address);
}

// The page, with the path concerned and the log folder below its text, in
// `main` with a title strip of its own: the page has no title bar, and the
// frameless window would otherwise have no way to be moved, minimised or
// closed with the mouse.
void show_error_page(const shell::AppHandle& app, std::string_view page, std::string_view text,
                     const std::optional<std::filesystem::path>& concerned = std::nullopt) {
  std::optional<std::filesystem::path> log_folder;
  if (auto logs = sidecar_log_paths(app)) log_folder = logs->first.parent_path();
  const std::string address = error_page_address(page, text, error_page_notes(concerned, log_folder));
  finish_splash(app, address);
  if (auto main = app.get_window("main")) {
    (void)main->set_title_strip(true);
    (void)main->navigate(address);
  }
}

void write_status(shell::Window& main, std::string_view text) {
  constexpr auto placeholder = SPLASH_STATUS_SCRIPT.find("{}");
  static_assert(placeholder != std::string_view::npos);
  std::string script;
  script.append(SPLASH_STATUS_SCRIPT.substr(0, placeholder))
      .append(text)
      .append(SPLASH_STATUS_SCRIPT.substr(placeholder + 2));
  (void)main.eval(std::move(script));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Ten lines; both `{}` stand for the escaped login address.
constexpr std::string_view LOGIN_RETRY_SCRIPT =
    "try {\n"
    "                                                const bodyText = (document.body && document.body.innerText || "
    "'').trim();\n"
    "                                                const hasLoginForm = bodyText.includes('Username or Email') || "
    "document.querySelector('input[name=\"username\"]');\n"
    "                                                const stuckLoading = !hasLoginForm && (!bodyText || bodyText === "
    "'Loading...' || bodyText.includes('Loading...'));\n"
    "                                                if (stuckLoading && !location.search.includes('desktop_retry=1')) "
    "{\n"
    "                                                    location.replace('{}&desktop_retry=1');\n"
    "                                                }\n"
    "                                            } catch (error) {\n"
    "                                                location.replace('{}&desktop_retry=1');\n"
    "                                            }";

}  // namespace

std::string login_url(std::uint16_t port, std::string_view version) {
  return fmt::format(fmt::runtime(LOGIN_URL), port, version);
}

std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string login_retry_script(std::string_view login_address) {
  return replace_all(std::string(LOGIN_RETRY_SCRIPT), "{}", escape_js_string(login_address));
}

void SplashStatus::remember(std::string_view text) {
  std::scoped_lock lock(mutex_);
  if (!finished_) text_ = std::string(text);
}

void SplashStatus::finish(std::string next_address) {
  std::scoped_lock lock(mutex_);
  finished_ = true;
  text_.reset();
  next_address_ = std::move(next_address);
}

std::optional<std::string> SplashStatus::next_address() const {
  std::scoped_lock lock(mutex_);
  return next_address_;
}

std::optional<std::string> SplashStatus::latest() const {
  std::scoped_lock lock(mutex_);
  return text_;
}

void set_splash_status(const shell::AppHandle& app, std::string_view text) {
  if (auto status = app.state<SplashStatus>()) status->remember(text);
  if (auto main = app.get_window("main")) write_status(*main, text);
}

void deliver_splash_status(const shell::AppHandle& app) {
  auto status = app.state<SplashStatus>();
  if (!status) return;
  auto main = app.get_window("main");
  if (!main) return;
  if (auto text = status->latest()) {
    write_status(*main, *text);
    return;
  }
  // The program's own content in `main` is its loading page.
  auto next = status->next_address();
  if (next && shell::app_content_path(main->url())) (void)main->navigate(*next);
}

void check_desktop_login(shell::Window& main, const std::string& login_address) {
  if (auto evaluated = main.eval(login_retry_script(login_address)); !evaluated)
    shell::log::warn(kTarget, "Desktop login watchdog eval failed: {}", evaluated.error());
}

namespace {

// Runs `task` on the blocking pool once `delay` has passed: it asks `main`
// for a navigation or a script and waits for the answer, which is no work
// for a short-task worker. Held weakly meanwhile: a handle waiting in the
// runtime would keep the application, and so the runtime, alive.
void after_on_blocking_pool(const shell::AppHandle& app, std::chrono::milliseconds delay,
                            std::function<void(const shell::AppHandle&)> task) {
  app.runtime().after(delay, [weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), task]() mutable {
    auto core = weak_app.lock();
    if (!core) return;
    shell::AppHandle(std::move(core)).runtime().spawn_blocking([weak_app, task = std::move(task)] {
      if (auto running = weak_app.lock()) task(shell::AppHandle(std::move(running)));
    });
  });
}

// Logs an ended server and shows the stopped page; false while it runs (or
// when the program itself has stopped it and no server is held any more).
bool report_sidecar_exit(const shell::AppHandle& app) {
  auto state = app.state<SidecarState>();
  if (!state) return false;
  auto status = sidecar_exit_status(*state);
  if (!status) return false;
  // Also here, not only in the end watch: an end that the process handle
  // never signals (seen under Wine) is still found by this check.
  app.admit_page_origins({});
  shell::log::error(kTarget, "Sidecar exited after navigation: {}", *status);
  show_error_page(app, SERVER_STOPPED_PAGE, *status);
  return true;
}

}  // namespace

void revoke_origins_when_server_ends(shell::AppHandle app, SharedChild server) {
  // Only a weak reference while waiting, so a program that ends before its
  // server does is not kept alive by the wait; the wait goes in steps so a
  // program that has ended lets go of the server too.
  std::weak_ptr<shell::detail::AppCore> weak_app = app.core();
  app = shell::AppHandle();
  for (;;) {
    auto ended = server->wait(SERVER_END_WATCH_STEP);
    if (!ended || *ended) break;
    // A program whose runtime stops lets go at once: its pool thread must
    // not hold up the end.
    auto core = weak_app.lock();
    if (!core || shell::AppHandle(std::move(core)).runtime().is_shut_down()) return;
  }
  server.reset();
  // The freed port may be bound by anyone from now on.
  if (auto core = weak_app.lock()) shell::AppHandle(std::move(core)).admit_page_origins({});
}

void watch_sidecar_exit(const shell::AppHandle& app, std::chrono::milliseconds interval) {
  // The timer's task holds only a weak reference to the application, so a
  // program that ends while its server runs is not kept alive by the watch.
  after_on_blocking_pool(app, interval, [interval](const shell::AppHandle& current) {
    if (report_sidecar_exit(current)) return;
    auto state = current.state<SidecarState>();
    if (!state || !state->with_child([](const SharedChild& held) { return held != nullptr; }))
      return;  // stopped by the program: nothing left to watch
    watch_sidecar_exit(current, interval);
  });
}

void start_sidecar_and_navigate(shell::AppHandle app) {
  start_sidecar_and_navigate(std::move(app), SupervisorTimings{});
}

bool start_sidecar_in_background(const shell::AppHandle& app, SupervisorTimings timings) {
  if (app.runtime().is_shut_down()) return false;
  // Held weakly while it waits for a pool thread (the pool owns the task,
  // and the application owns the pool).
  app.runtime().spawn_blocking([weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), timings] {
    if (auto core = weak_app.lock()) start_sidecar_and_navigate(shell::AppHandle(std::move(core)), timings);
  });
  return true;
}

void start_sidecar_and_navigate(shell::AppHandle app, const SupervisorTimings& timings) {
  auto state = app.state<SidecarState>();
  if (!state) return;  // registered before the event loop; absent only in a broken set-up

  set_splash_status(app, PREPARING_STATUS);
  std::optional<std::filesystem::path> concerned;
  auto port = spawn_sidecar(*state, app, concerned);
  if (!port) {
    shell::log::error(kTarget, "Failed to spawn sidecar: {}", port.error());
    show_error_page(app, SPAWN_FAILED_PAGE, port.error(), concerned);
    return;
  }

  shell::log::info(kTarget, "Sidecar spawned on port {}", *port);
  set_splash_status(app, STARTING_STATUS);
  std::optional<std::filesystem::path> stderr_log;
  if (auto logs = sidecar_log_paths(app)) stderr_log = logs->second;
  if (auto ready = wait_for_sidecar_ready(*state, timings.ready_wait, stderr_log, timings.owner_check); !ready) {
    shell::log::error(kTarget, "Sidecar failed to become ready: {}", ready.error());
    show_error_page(app, NOT_READY_PAGE, ready.error());
    return;
  }

  shell::log::info(kTarget, "Sidecar is ready on port {}", *port);
  // The grant table admits every loopback port; only the server of this run
  // gets the page object and the program's answers, once its listener is
  // known to be the server's and only while the server runs. Only the
  // address it listens on: `localhost` may lead to [::1] first, where another
  // user may listen at any time.
  SharedChild server = state->with_child([](const SharedChild& held) { return held; });
  if (!server) return;  // stopped by the program meanwhile
  app.admit_page_origins({fmt::format("http://127.0.0.1:{}", *port)});
  // It waits on the server's process for the server's whole life: a task of
  // the blocking pool, which grows for it.
  app.runtime().spawn_blocking(
      [weak_app = std::weak_ptr<shell::detail::AppCore>(app.core()), server = std::move(server)]() mutable {
        if (auto core = weak_app.lock())
          revoke_origins_when_server_ends(shell::AppHandle(std::move(core)), std::move(server));
      });
  std::string address = login_url(*port, shell::app_version_text(app.context()));
  finish_splash(app, address);
  // The watches run on the runtime's timers and workers, threads that run
  // from the program's start: none of them waits on a thread started now.
  if (auto main = app.get_window("main")) {
    if (auto navigated = main->navigate(address); !navigated)
      shell::log::error(kTarget, "Failed to navigate to desktop login: {}", navigated.error());
    // Only a weak reference waits in the timer: a window handle would keep
    // the application, and so the runtime holding the timer, alive.
    after_on_blocking_pool(app, timings.login_watchdog_delay, [address](const shell::AppHandle& running) {
      if (auto window = running.get_window("main")) check_desktop_login(*window, address);
    });
  }
  // Tasks waiting in the runtime hold the application weakly: a strong
  // handle there would keep the application, and the runtime, alive.
  app.runtime().spawn([weak_app = std::weak_ptr<shell::detail::AppCore>(app.core())] {
    auto core = weak_app.lock();
    if (!core) return;
    shell::AppHandle running(std::move(core));
    if (auto starter = running.state<BackgroundUpdateStarter>(); starter && starter->start) starter->start(running);
  });
  watch_sidecar_exit(app, timings.exit_watch_interval);
}

}  // namespace kelnir::sidecar
