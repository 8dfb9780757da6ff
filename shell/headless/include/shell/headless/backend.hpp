#pragma once
// A window back end without a window system, for tests: windows are records
// of their state, the event loop runs on the thread that calls run(), and
// tests play the page and the user (page requests, close requests, window
// events, tray clicks, dialog answers).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace shell::headless {

struct WindowState {
  std::string label;
  std::string url;
  bool visible = true;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool decorations = true;
  bool title_strip = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false;
  bool always_on_top = false;
  bool destroyed = false;
  std::string title;
  PhysicalPosition position;  // of the client area, on the virtual monitor
  PhysicalSize size;
  int drag_requests = 0;
  std::vector<std::string> navigations;                        // in order, the creation address excluded
  std::vector<std::string> scripts;                            // evaluated scripts, in order
  std::vector<std::pair<std::string, nlohmann::json>> events;  // delivered to the page
  std::vector<std::vector<MenuEntry>> popups;                  // menus popped up, in order
  std::optional<std::vector<MenuEntry>> menu_bar;
  MenuChosen menu_chosen;  // of the last popup or menu bar
};

class HeadlessWindow final : public NativeWindow {
 public:
  HeadlessWindow(const WindowDefinition& definition, std::string url);

  std::string url() const override;
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Result<bool> is_maximized() override;
  Status start_dragging() override;
  Status set_decorations(bool on) override;
  Status set_title_strip(bool shown) override;
  Status navigate(const std::string& url) override;
  Status eval(const std::string& script) override;
  Status deliver_event(const std::string& event, const nlohmann::ordered_json& payload) override;
  // No window manager frames the window: outer and inner agree, the web
  // view fills the window, the scale factor is 1.
  Result<WindowFacts> facts() override;
  Status hide() override;
  Status set_title(const std::string& title) override;
  Status toggle_devtools() override;  // "The headless back end has no developer tools"
  Status popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at, MenuChosen chosen) override;
  Status set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen) override;
  void destroy() override;

  WindowState state() const;  // a copy, any thread
  // Makes the next operations of this window fail with `error` (nullopt: succeed).
  void fail_operations(std::optional<std::string> error);

 private:
  Status check() const;
  Status apply(const std::function<void(WindowState&)>& change);
  mutable std::mutex mutex_;
  WindowState state_;
  std::optional<std::string> failure_;
};

struct RecordedTray {
  std::mutex mutex;  // held while the tray changes the record
  TraySpec spec;
  std::vector<std::string> tooltips;
  bool visible = true;
  std::string title;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend() = default;
  ~HeadlessBackend() override;

  Status attach(BackendHost& host) override;
  Result<std::shared_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const std::string& url) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  Result<int> run(std::function<void()> on_ready) override;
  void quit(int code) override;
  Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) override;
  Result<bool> message_dialog(const MessageDialogSpec& spec) override;
  void show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) override;
  Status notify(const NotificationSpec& spec) override;
  // One virtual monitor, "headless", 1920 x 1080 at scale 1, the primary.
  Result<DisplayFacts> display() override;
  // "The headless back end has no pointer".
  Result<PhysicalPosition> cursor_position() override;
  Result<std::string> theme() override;  // "light"
  static Monitor virtual_monitor();

  // --- for tests; all thread-safe ---
  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;  // also destroyed ones
  std::vector<std::string> window_labels() const;                        // in creation order
  // A page in window `label` at its current address invokes `command`.
  std::future<InvokeResolver::Answer> invoke(const std::string& label, std::string command,
                                             nlohmann::json args = nlohmann::json::object());
  // The same from a page at `page_url`, with any body.
  std::future<InvokeResolver::Answer> invoke_from(const std::string& label, std::string page_url, std::string command,
                                                  InvokeBody body);
  void request_close(const std::string& label);  // the window manager asks to close
  void destroy_externally(const std::string& label);
  void send_window_event(const std::string& label, WindowEvent::Kind kind);
  void click_tray_item(const std::string& item_id);  // every tray with that item
  // A request for app content, as the page's web view would make it.
  Result<std::optional<ServedAsset>> fetch_app_content(std::string_view path) const;
  void answer_dialogs_with(Result<bool> answer);
  // While held, a caller of the waiting message_dialog waits as for a user
  // who has not answered yet (the box stays open); boxes that nobody waits
  // for are answered at once.
  void hold_dialogs(bool held);
  std::vector<MessageDialogSpec> dialogs() const;
  std::vector<NotificationSpec> notifications() const;
  std::vector<std::shared_ptr<RecordedTray>> trays() const;
  bool running() const { return running_.load(); }

 private:
  BackendHost* host_ = nullptr;
  std::atomic<std::thread::id> main_thread_{};
  std::atomic<bool> running_{false};

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> quit_code_;

  mutable std::mutex records_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<HeadlessWindow>>> windows_;
  std::vector<std::shared_ptr<RecordedTray>> trays_;
  std::vector<MessageDialogSpec> dialogs_;
  std::vector<NotificationSpec> notifications_;
  Result<bool> dialog_answer_ = true;
  bool dialogs_held_ = false;
  std::condition_variable dialogs_released_;
};

// Hands the builder a back end that the caller keeps sharing, so a test can
// still read the records after run() has returned and released its own.
std::unique_ptr<Backend> shared_backend(std::shared_ptr<Backend> target);

}  // namespace shell::headless
