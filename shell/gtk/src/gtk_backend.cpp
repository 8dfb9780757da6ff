/*
 * Implements the shell's Backend on GTK. attach starts GTK and marks the calling thread as the
 * main one, run drives gtk_main until quit, and tasks from other threads reach the loop through
 * post_to_main. All windows share one WebKit context, made at the first window, and are kept in a
 * registry that the label lookups at the end read through the last attached back end. Termination
 * signals become close requests for the open windows, and leaving the loop abandons running
 * downloads and message dialogs. Trays, message boxes and desktop notifications are made here too.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/single_instance_lock.hpp"
#include "downloads.hpp"
#include "message_dialogs.hpp"
#include "session_bus.hpp"
#include "web_context.hpp"
#include "webview_window.hpp"
#include "window_facts.hpp"

namespace shell::gtk {
namespace {

class GtkBackend;
// GTK has one main thread per process: the back end attached to it last
// answers the label lookups below (main thread only). Its windows and trays
// are its own.
GtkBackend* attached_backend = nullptr;

// The back end itself: the GTK main loop and what reaches it from other
// threads, and the windows, trays, boxes and notifications it makes.
class GtkBackend final : public Backend {
 public:
  // Trays are cleared while the session bus they use is still alive. The global pointer is cleared
  // only while it still names this back end, so a back end attached later keeps answering.
  ~GtkBackend() override {
    trays_.clear();
    dialogs_.abandon();
    if (attached_backend == this) attached_backend = nullptr;
  }

  // If no display can be opened, this fails before any state changes; on success the calling
  // thread becomes the one on_main_thread recognises.
  Status attach(BackendHost& host) override {
    if (!gtk_init_check(nullptr, nullptr)) return fail("Failed to open the display (GTK could not start)");
    mark_main_thread();
    host_ = &host;
    attached_backend = this;
    session_bus_.open_in_background();
    return {};
  }

  const detail::WindowRegistry& windows() const { return windows_; }
  // Only trays still alive are listed, including those their callers own; an expired weak entry is
  // skipped but not removed.
  std::vector<std::vector<TrayMenuItem>> tray_menus() const {
    std::vector<std::vector<TrayMenuItem>> menus;
    for (const auto& entry : shown_trays_) {
      if (auto tray = entry.lock()) menus.push_back(tray->menu_items());
    }
    return menus;
  }

  Result<std::shared_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const std::string& url) override {
    if (!host_) return fail("the GTK back end is not attached");
    // The context is made once, at the first window, and every later window of this back end
    // shares it.
    if (!web_context_) web_context_ = detail::make_web_context(*host_);
    return detail::open_webview_window(*host_, definition, url, web_context_.get(), windows_);
  }

  void admitted_origins_changed() override { detail::reinstall_page_scripts(windows_); }

  void post(std::function<void()> task) override { post_to_main(std::move(task)); }
  bool is_main_thread() const override { return on_main_thread(); }

  Result<int> run(std::function<void()> on_ready) override {
    // Posted before the loop starts, so on_ready runs from inside gtk_main.
    post_to_main(std::move(on_ready));
    // A session logout or `kill` ends the program like a close of its
    // windows, so the program's own stop path runs (the local server is
    // stopped instead of being left behind).
    std::vector<guint> signal_sources;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib delivers these signals as main-loop sources, so the handler runs on the main thread;
      // each source is removed again once the loop ends.
      signal_sources.push_back(g_unix_signal_add(signal_number, &GtkBackend::on_termination_signal, this));
    }
    // A quit requested before run found no loop to stop, so entering gtk_main now would never
    // return.
    if (!quit_requested_) gtk_main();
    for (guint source : signal_sources) g_source_remove(source);
    // Downloads are abandoned before dialogs. With no window ever made, the context is null, and
    // abandon_downloads returns at once in that case.
    detail::abandon_downloads(web_context_.get());
    dialogs_.abandon();
    return exit_code_.load();
  }

  static gboolean on_termination_signal(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const auto labels = detail::open_window_labels(self->windows_);
    // With no window open, or no host, there is nothing to close, so the program quits with code 0
    // directly.
    if (labels.empty() || self->host_ == nullptr) {
      self->quit(0);
    } else {
      // Each window goes through the host's close path, which decides when the program ends.
      for (const auto& label : labels) self->host_->close_requested(label);
    }
    // The source stays installed, so a later signal asks again.
    return G_SOURCE_CONTINUE;
  }

  void quit(int code) override {
    // Only the first call counts: quit(3) followed by quit(0) exits with 3. It can be called from
    // any thread, because the loop is stopped from a task posted to the main thread.
    if (quit_requested_.exchange(true)) return;
    exit_code_ = code;
    post_to_main([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) override {
    const bool caller_owns = spec.caller_owns;
    // Without a host, or with an empty identifier, the tray folder is named after "shell".
    const std::string identifier = host_ ? host_->context().identity.identifier : "shell";
    auto folder = instance_folder(identifier.empty() ? "shell" : identifier);
    if (!folder) return fail(folder.error());
    auto tray = AppIndicatorTray::create(std::move(spec), *folder / "tray");
    if (!tray) return fail(tray.error());
    if (!caller_owns) trays_.push_back(*tray);  // the shell keeps the tray for the life of the loop
    // Every tray is remembered weakly for tray_menus, whoever owns it.
    shown_trays_.push_back(*tray);
    return std::shared_ptr<TrayIcon>(*tray);
  }

  Result<bool> message_dialog(const MessageDialogSpec& spec) override { return dialogs_.ask(spec); }
  void show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) override {
    dialogs_.show(std::move(spec), std::move(answered));
  }

  Result<DisplayFacts> display() override { return detail::read_display(); }
  Result<PhysicalPosition> cursor_position() override { return detail::read_cursor_position(); }
  Result<std::string> theme() override { return detail::read_theme(); }

  Status notify(const NotificationSpec& spec) override {
    static std::once_flag once;
    // The flag is static, so notify_init runs once per process, named after the product of the
    // first back end to notify, or "shell".
    std::call_once(once, [this] {
      const std::string name = host_ ? host_->context().identity.product_name : "";
      notify_init(name.empty() ? "shell" : name.c_str());
    });
    auto n =
        GObjectPtr<NotifyNotification>::adopt(notify_notification_new(spec.title.c_str(), spec.body.c_str(), nullptr));
    GError* err = nullptr;
    // A failed show returns an error Status with the GError's text; owned frees err when it goes
    // out of scope.
    if (!notify_notification_show(n.get(), &err)) {
      GErrorPtr owned(err);
      return fail("Failed to show notification: " + error_text(err));
    }
    return {};
  }

 private:
  bool loop_running() const { return gtk_main_level() > 0; }

  BackendHost* host_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  detail::SessionBus session_bus_;  // outlives the trays, which use it
  std::vector<std::shared_ptr<AppIndicatorTray>> trays_;
  detail::WindowRegistry windows_;
  std::vector<std::weak_ptr<AppIndicatorTray>> shown_trays_;  // also those their callers own
  // These are atomic because quit may be called from any thread while the main thread reads them.
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
  // MessageDialogs gets a check that is true once quit was requested and the GTK loop no longer
  // runs.
  detail::MessageDialogs dialogs_{[this] { return quit_requested_ && !loop_running(); }};
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

// Returns an empty list when no back end is attached.
std::vector<std::vector<TrayMenuItem>> native_tray_menus() {
  return attached_backend ? attached_backend->tray_menus() : std::vector<std::vector<TrayMenuItem>>{};
}

// Returns null when no back end is attached; otherwise the result is the registry's answer for the
// label.
GtkWindow* native_gtk_window(std::string_view label) {
  return attached_backend ? detail::gtk_window_of(attached_backend->windows(), label) : nullptr;
}

WebKitWebView* native_web_view(std::string_view label) {
  return attached_backend ? detail::web_view_of(attached_backend->windows(), label) : nullptr;
}

}  // namespace shell::gtk
