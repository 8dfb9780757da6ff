/*
 * Runs the back end on Windows with WebView2. One object owns COM, the main message loop, the
 * per-launch bridge secret, the loaded engine, and lists of windows and trays. attach must succeed
 * before create_window, which loads the engine on first use, builds each window and hands it the
 * engine's environment once that is ready. Other threads reach the main thread through post, which
 * the dialog methods use to run message boxes there. Trays are also the route for notifications,
 * because Windows shows those from a notification-area icon.
 */
#include "shell/webview2/webview2_backend.hpp"

#include <objbase.h>

#include <future>
#include <utility>
#include <vector>

#include "display_facts.hpp"
#include "engine.hpp"
#include "main_loop.hpp"
#include "notify_tray.hpp"
#include "page_bridge.hpp"
#include "shell/base_directories.hpp"
#include "shell/paths.hpp"
#include "shell/wide_text.hpp"
#include "webview2_window.hpp"

namespace shell::webview2 {
namespace {

// The loader is looked for beside the executable; if that path cannot be read, the result is the
// bare relative file name.
std::filesystem::path default_loader() {
  auto executable = current_executable();
  const auto folder = executable ? executable->parent_path() : std::filesystem::path();
  return folder / "WebView2Loader.dll";
}

UINT message_box_style(const MessageDialogSpec& spec) {
  // MB_SETFOREGROUND brings the box forward because it has no owner window; each kind and each
  // button set maps to one MessageBoxW flag.
  UINT style = MB_SETFOREGROUND;
  switch (spec.kind) {
    case DialogKind::info:
      style |= MB_ICONINFORMATION;
      break;
    case DialogKind::warning:
      style |= MB_ICONWARNING;
      break;
    case DialogKind::error:
      style |= MB_ICONERROR;
      break;
  }
  switch (spec.buttons) {
    case DialogButtons::ok:
      style |= MB_OK;
      break;
    case DialogButtons::ok_cancel:
      style |= MB_OKCANCEL;
      break;
    case DialogButtons::yes_no:
      style |= MB_YESNO;
      break;
  }
  return style;
}

class WebView2Backend final : public Backend {
 public:
  explicit WebView2Backend(Options options) : options_(std::move(options)) {}

  ~WebView2Backend() override {
    // The trays kept here and the engine are released before COM is uninitialised, and COM is
    // uninitialised only if attach started it.
    windows_.clear();
    trays_.clear();
    engine_.reset();
    if (com_started_) CoUninitialize();
  }

  Status attach(BackendHost& host) override {
    // A single-threaded apartment on the calling thread, as WebView2 needs.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return fail("Failed to start COM: " + hresult_text(com));
    com_started_ = true;
    if (auto s = loop_.attach(); !s) return s;
    if (auto s = WebView2Window::register_class(); !s) return s;
    // One secret serves the whole launch and goes to every window's injected script.
    auto secret = bridge::make_secret();
    if (!secret) return fail(secret.error());
    secret_ = std::move(*secret);
    host_ = &host;
    return {};
  }

  Result<std::shared_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const std::string& url) override {
    if (!host_) return fail("the WebView2 back end is not attached");
    if (!engine_) {
      // Loaded on first use only; later windows share the same engine.
      auto engine = Engine::load(options_.loader.empty() ? default_loader() : options_.loader);
      if (!engine) return fail(engine.error());
      engine_ = std::move(*engine);
    }
    auto user_data = data_folder();
    if (!user_data) return fail(user_data.error());
    auto window = std::make_shared<WebView2Window>(
        *host_, [this](std::function<void()> task) { post(std::move(task)); }, secret_, engine_);
    // Resolved only when asked for: the configured folder comes first, otherwise the user's
    // download folder found from the app's identifier.
    window->set_download_folder([this]() -> Result<std::filesystem::path> {
      if (!options_.downloads.empty()) return options_.downloads;
      return base_directory(PathResolver(host_->context().identity.identifier), base_dir::download);
    });
    if (auto s = window->build(definition, url); !s) return fail(s.error());
    // Environment creation is asynchronous. The callback holds the window only weakly, so a window
    // closed before then is neither kept alive nor touched.
    engine_->environment(*user_data, [weak = std::weak_ptr(window)](auto environment) {
      if (auto w = weak.lock()) w->attach_engine(std::move(environment));
    });
    // Held weakly, so admitted_origins_changed reaches only windows that are still alive and does
    // not own them.
    windows_.push_back(window);
    return std::shared_ptr<NativeWindow>(window);
  }

  void admitted_origins_changed() override {
    for (auto& weak : windows_)
      if (auto window = weak.lock()) window->reinstall_page_script();
  }

  void post(std::function<void()> task) override { loop_.post(std::move(task)); }
  bool is_main_thread() const override { return loop_.is_main_thread(); }

  Result<int> run(std::function<void()> on_ready) override {
    // on_ready is queued before the loop starts, so it runs as one of the loop's first tasks.
    loop_.post(std::move(on_ready));
    return loop_.run();
  }

  void quit(int code) override { loop_.quit(code); }

  Result<bool> message_dialog(const MessageDialogSpec& spec) override {
    // The box has to run on the main thread, and blocking that thread on the future would never
    // return, so only other threads may wait here.
    if (is_main_thread()) return fail("A message box that waits cannot be shown from the main thread");
    auto answer = std::make_shared<std::promise<Result<bool>>>();
    auto future = answer->get_future();
    show_message_dialog(spec, [answer](Result<bool> result) { answer->set_value(std::move(result)); });
    return future.get();
  }

  // The box runs its own message loop on the main thread, so the window and
  // posted tasks stay live and no thread waits for the user.
  void show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) override {
    auto shared = std::make_shared<DialogAnswered>(std::move(answered));
    // If it is destroyed still holding the callback, for example when the posted task is dropped
    // without running, the callback gets an error. The task takes the callback out first, so a box
    // that was shown answers once.
    struct Unanswered {
      std::shared_ptr<DialogAnswered> answered;
      ~Unanswered() {
        if (answered && *answered) (*answered)(fail("The message box was not shown: the program is ending"));
      }
    };
    auto guard = std::make_shared<Unanswered>();  // made in place: a copy would answer as it goes
    guard->answered = std::move(shared);
    loop_.post([guard, spec = std::move(spec)] {
      auto answer = std::exchange(guard->answered, nullptr);
      const int chosen =
          MessageBoxW(nullptr, to_wide(spec.message).c_str(), to_wide(spec.title).c_str(), message_box_style(spec));
      // MessageBoxW returns 0 on failure; otherwise OK and Yes count as true, and Cancel and No as
      // false.
      if (chosen == 0)
        (*answer)(fail("Failed to show a message box: " + last_windows_error_text()));
      else
        (*answer)(chosen == IDOK || chosen == IDYES);
    });
  }

  Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) override {
    // Read before spec is moved away.
    const bool caller_owns = spec.caller_owns;
    auto tray = NotifyTray::create(std::move(spec));
    if (!tray) return fail(tray.error());
    // A tray the caller owns is held only weakly here, so dropping it removes it.
    if (!caller_owns) trays_.push_back(*tray);  // kept for the life of the loop
    notifiers_.push_back(*tray);
    return std::shared_ptr<TrayIcon>(*tray);
  }

  // Windows shows a program's notifications from its notification-area
  // icon: the first of the program's trays that the taskbar holds.
  Status notify(const NotificationSpec& spec) override {
    std::optional<std::string> failure;
    // Trays are tried in creation order and dead ones are skipped; if none shows the notification,
    // the last failure is reported.
    for (auto& weak : notifiers_) {
      auto tray = weak.lock();
      if (!tray) continue;
      auto shown = tray->show_notification(spec.title, spec.body);
      if (shown) return {};
      failure = shown.error();
    }
    return fail("Failed to show notification: " + failure.value_or("the program has no notification-area icon"));
  }

  Result<DisplayFacts> display() override { return read_display(); }
  Result<std::string> theme() override { return read_theme(); }

  Result<PhysicalPosition> cursor_position() override {
    POINT point{};
    if (!GetCursorPos(&point)) return fail("Failed to read the pointer's position: " + last_windows_error_text());
    return PhysicalPosition{point.x, point.y};
  }

 private:
  Result<std::filesystem::path> data_folder() const {
    // The configured folder comes first; otherwise the EBWebView folder under the app's local data
    // directory.
    if (!options_.user_data.empty()) return options_.user_data;
    auto local = PathResolver(host_->context().identity.identifier).app_local_data_dir();
    if (!local) return fail(local.error());
    return webview_data_folder(*local);
  }

  Options options_;
  BackendHost* host_ = nullptr;
  bool com_started_ = false;
  MainLoop loop_;
  std::string secret_;
  std::shared_ptr<Engine> engine_;
  std::vector<std::weak_ptr<WebView2Window>> windows_;
  std::vector<std::shared_ptr<NotifyTray>> trays_;
  std::vector<std::weak_ptr<NotifyTray>> notifiers_;  // every tray, the caller's too
};

}  // namespace

std::unique_ptr<Backend> make_webview2_backend(Options options) {
  return std::make_unique<WebView2Backend>(std::move(options));
}

Result<std::string> webview2_runtime_version(const std::filesystem::path& loader) {
  // Loads an engine of its own, apart from any back end, only to ask for the runtime's version.
  auto engine = Engine::load(loader.empty() ? default_loader() : loader);
  if (!engine) return fail(engine.error());
  return (*engine)->runtime_version();
}

std::filesystem::path webview_data_folder(const std::filesystem::path& local_data_dir) {
  return local_data_dir / "EBWebView";
}

}  // namespace shell::webview2
