/*
 * Implements the headless back end. Each HeadlessWindow keeps a WindowState under its own mutex,
 * and nearly every change goes through apply(), which refuses once the window is destroyed or a
 * test has injected a failure. HeadlessTray writes its changes into a RecordedTray that it shares
 * with the back end's list. HeadlessBackend runs a task queue on the thread that calls run(). The
 * test helpers (invoke, request_close, destroy_externally, send_window_event, click_tray_item)
 * post tasks to that queue, so host callbacks run on the loop's thread. Windows, trays, dialogs
 * and notifications are kept under records_mutex_, which is a separate lock from the queue's.
 */
#include "shell/headless/backend.hpp"

namespace shell::headless {

// ---- window ----

HeadlessWindow::HeadlessWindow(const WindowDefinition& definition, std::string url) {
  state_.label = definition.label;
  state_.url = std::move(url);
  state_.visible = definition.visible;
  state_.maximized = definition.maximized;
  state_.decorations = definition.decorations;
  state_.focused = definition.focus;
  state_.resizable = definition.resizable;
  state_.maximizable = definition.maximizable;
  state_.minimizable = definition.minimizable;
  state_.closable = definition.closable;
  state_.fullscreen = definition.fullscreen;
  state_.always_on_top = definition.always_on_top;
  state_.title = definition.title;
  // An unset x or y becomes 0.
  state_.position = {static_cast<std::int32_t>(definition.x.value_or(0)),
                     static_cast<std::int32_t>(definition.y.value_or(0))};
  state_.size = {static_cast<std::uint32_t>(definition.width), static_cast<std::uint32_t>(definition.height)};
}

// Locked because tests read the address from other threads while the loop runs.
std::string HeadlessWindow::url() const {
  std::scoped_lock lock(mutex_);
  return state_.url;
}

// The caller must hold mutex_. Destruction is checked before an injected failure, so a destroyed
// window reports that it is destroyed even while fail_operations is set.
Status HeadlessWindow::check() const {
  if (state_.destroyed) return fail("The window " + state_.label + " is destroyed");
  if (failure_) return fail(*failure_);
  return {};
}

// The change runs under the lock only if check() passes, so a refused call leaves the state
// untouched. Because every setter below uses apply(), destroy() and fail_operations() affect all
// of them in the same way.
Status HeadlessWindow::apply(const std::function<void(WindowState&)>& change) {
  std::scoped_lock lock(mutex_);
  if (auto ok = check(); !ok) return ok;
  change(state_);
  return {};
}

Status HeadlessWindow::show() {
  return apply([](WindowState& s) { s.visible = true; });
}
Status HeadlessWindow::unminimize() {
  return apply([](WindowState& s) { s.minimized = false; });
}
Status HeadlessWindow::set_focus() {
  return apply([](WindowState& s) { s.focused = true; });
}
Status HeadlessWindow::minimize() {
  return apply([](WindowState& s) { s.minimized = true; });
}
Status HeadlessWindow::maximize() {
  return apply([](WindowState& s) { s.maximized = true; });
}
Status HeadlessWindow::unmaximize() {
  return apply([](WindowState& s) { s.maximized = false; });
}
// Only counts the requests; the position is not changed.
Status HeadlessWindow::start_dragging() {
  return apply([](WindowState& s) { ++s.drag_requests; });
}
Status HeadlessWindow::set_decorations(bool on) {
  return apply([on](WindowState& s) { s.decorations = on; });
}
Status HeadlessWindow::set_title_strip(bool shown) {
  return apply([shown](WindowState& s) { s.title_strip = shown; });
}
// Both updates happen under one lock, so url and the last entry of navigations always agree. The
// creation address never enters navigations.
Status HeadlessWindow::navigate(const std::string& url) {
  return apply([&](WindowState& s) {
    s.url = url;
    s.navigations.push_back(url);
  });
}
// The script is only recorded and never run.
Status HeadlessWindow::eval(const std::string& script) {
  return apply([&](WindowState& s) { s.scripts.push_back(script); });
}
Status HeadlessWindow::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  return apply([&](WindowState& s) { s.events.emplace_back(event, payload); });
}

// Turns the failed Status into a Result by passing on its error text.
Result<bool> HeadlessWindow::is_maximized() {
  std::scoped_lock lock(mutex_);
  if (auto ok = check(); !ok) return fail(ok.error());
  return state_.maximized;
}

// The current monitor is always the virtual one, whatever the position. For example, a window at
// (3000, 0) still reports the 1920 x 1080 "headless" monitor.
Result<WindowFacts> HeadlessWindow::facts() {
  std::scoped_lock lock(mutex_);
  if (auto ok = check(); !ok) return fail(ok.error());
  WindowFacts f;
  f.inner_position = f.outer_position = state_.position;
  f.inner_size = f.outer_size = f.webview_size = state_.size;
  f.minimized = state_.minimized;
  f.maximized = state_.maximized;
  f.focused = state_.focused;
  f.decorated = state_.decorations;
  f.fullscreen = state_.fullscreen;
  f.resizable = state_.resizable;
  f.maximizable = state_.maximizable;
  f.minimizable = state_.minimizable;
  f.closable = state_.closable;
  f.visible = state_.visible;
  f.always_on_top = state_.always_on_top;
  f.title = state_.title;
  f.current_monitor = HeadlessBackend::virtual_monitor();
  return f;
}

Status HeadlessWindow::hide() {
  return apply([](WindowState& s) { s.visible = false; });
}
Status HeadlessWindow::set_title(const std::string& title) {
  return apply([&](WindowState& s) { s.title = title; });
}
// The empty change is there only to surface a destroyed window or an injected failure first. Only
// a live window with no injected failure gets the "no developer tools" error.
Status HeadlessWindow::toggle_devtools() {
  if (auto ok = apply([](WindowState&) {}); !ok) return ok;
  return fail("The headless back end has no developer tools");
}

// An empty menu is refused before the destroyed check is made, and the position is ignored.
// popup_menu and set_menu_bar share one menu_chosen, so each call replaces the callback set by
// either of them.
Status HeadlessWindow::popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition>,
                                  MenuChosen chosen) {
  if (menu.empty()) return fail("The menu has no items to show");
  return apply([&](WindowState& s) {
    s.popups.push_back(menu);
    s.menu_chosen = std::move(chosen);
  });
}
// Passing nullopt removes the menu bar, and the callback is still replaced.
Status HeadlessWindow::set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen) {
  return apply([&](WindowState& s) {
    s.menu_bar = std::move(menu);
    s.menu_chosen = std::move(chosen);
  });
}

// This bypasses apply(), so it never fails: calling it twice or during an injected failure still
// marks the window. The record stays readable through state().
void HeadlessWindow::destroy() {
  std::scoped_lock lock(mutex_);
  state_.destroyed = true;
}

WindowState HeadlessWindow::state() const {
  std::scoped_lock lock(mutex_);
  return state_;
}

// Affects apply(), is_maximized and facts. It does not affect url(), state() or destroy().
void HeadlessWindow::fail_operations(std::optional<std::string> error) {
  std::scoped_lock lock(mutex_);
  failure_ = std::move(error);
}

// ---- tray ----

namespace {
// Each setter takes the record's mutex and always succeeds. tooltips keeps every tooltip that was
// set, in order, while spec.tooltip holds only the latest. The tooltip given at creation is not
// added to tooltips.
class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(std::shared_ptr<RecordedTray> record) : record_(std::move(record)) {}
  Status set_tooltip(std::string text) override {
    std::scoped_lock lock(record_->mutex);
    record_->tooltips.push_back(text);
    record_->spec.tooltip = std::move(text);
    return {};
  }
  Status set_menu(std::vector<TrayMenuItem> items) override {
    std::scoped_lock lock(record_->mutex);
    record_->spec.menu = std::move(items);
    return {};
  }
  Status set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) override {
    std::scoped_lock lock(record_->mutex);
    record_->spec.width = width;
    record_->spec.height = height;
    record_->spec.rgba = std::move(rgba);
    return {};
  }
  Status set_visible(bool visible) override {
    std::scoped_lock lock(record_->mutex);
    record_->visible = visible;
    return {};
  }
  Status set_title(std::string title) override {
    std::scoped_lock lock(record_->mutex);
    record_->title = std::move(title);
    return {};
  }

 private:
  std::shared_ptr<RecordedTray> record_;
};
}  // namespace

// ---- back end ----

HeadlessBackend::~HeadlessBackend() { hold_dialogs(false); }

Monitor HeadlessBackend::virtual_monitor() {
  return Monitor{"headless", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0};
}
// The 0 selects the only monitor in the list as the primary.
Result<DisplayFacts> HeadlessBackend::display() { return DisplayFacts{{virtual_monitor()}, 0}; }
Result<PhysicalPosition> HeadlessBackend::cursor_position() { return fail("The headless back end has no pointer"); }
Result<std::string> HeadlessBackend::theme() { return std::string("light"); }

// Records the attaching thread as the main thread until run() replaces it with its own. Before
// run(), create_window works only from the attaching thread.
Status HeadlessBackend::attach(BackendHost& host) {
  host_ = &host;
  main_thread_.store(std::this_thread::get_id());
  return {};
}

Result<std::shared_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowDefinition& definition,
                                                                     const std::string& url) {
  // Labels are not checked for duplicates. window() returns the newest window with a given label.
  if (!is_main_thread()) return fail("Windows are created on the main thread");
  auto window = std::make_shared<HeadlessWindow>(definition, url);
  std::scoped_lock lock(records_mutex_);
  windows_.emplace_back(definition.label, window);
  return std::static_pointer_cast<NativeWindow>(window);
}

// The wake-up is sent after the lock is released. A task posted after quit() is never run.
void HeadlessBackend::post(std::function<void()> task) {
  {
    std::scoped_lock lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_one();
}

bool HeadlessBackend::is_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

// on_ready runs before the loop and without the lock. A pending quit wins over queued tasks: if
// quit(1) comes while three tasks wait, none of them runs. quit_code_ is never reset, so a second
// run() returns the first code at once.
Result<int> HeadlessBackend::run(std::function<void()> on_ready) {
  main_thread_.store(std::this_thread::get_id());
  running_.store(true);
  if (on_ready) on_ready();
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_cv_.wait(lock, [&] { return quit_code_.has_value() || !queue_.empty(); });
    if (quit_code_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The task runs without the lock, so it can call post() or quit() without deadlocking.
    lock.unlock();
    task();
    // Destroys the task's captured state before the lock is taken again.
    task = nullptr;
    lock.lock();
  }
  running_.store(false);
  // Tasks left behind are dropped like a real loop's pending sources.
  std::deque<std::function<void()>> left;
  // left is destroyed on return, after the unlock, so the destructors of the dropped tasks run
  // without queue_mutex_ held.
  left.swap(queue_);
  const int code = *quit_code_;
  lock.unlock();
  return code;
}

// The first code is kept. After quit(2) and then quit(0), run() returns 2.
void HeadlessBackend::quit(int code) {
  {
    std::scoped_lock lock(queue_mutex_);
    if (!quit_code_) quit_code_ = code;
  }
  queue_cv_.notify_all();
}

// Unlike create_window, this has no main-thread check. The record is shared by the tray and by
// trays(), so tests see every change the tray makes.
Result<std::shared_ptr<TrayIcon>> HeadlessBackend::create_tray(TraySpec spec) {
  auto record = std::make_shared<RecordedTray>();
  record->spec = std::move(spec);
  std::scoped_lock lock(records_mutex_);
  trays_.push_back(record);
  return std::static_pointer_cast<TrayIcon>(std::make_shared<HeadlessTray>(record));
}

// Waiting releases records_mutex_, so hold_dialogs(false) and answer_dialogs_with can still get
// in. The answer is read only after the release, so an answer set while the box is held is the one
// returned.
Result<bool> HeadlessBackend::message_dialog(const MessageDialogSpec& spec) {
  std::unique_lock lock(records_mutex_);
  dialogs_.push_back(spec);
  dialogs_released_.wait(lock, [this] { return !dialogs_held_; });
  return dialog_answer_;
}

// Never waits, even while dialogs are held. The callback runs on the caller's thread after the
// lock is released, so it may call back into the back end.
void HeadlessBackend::show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) {
  Result<bool> answer = true;
  {
    std::scoped_lock lock(records_mutex_);
    dialogs_.push_back(std::move(spec));
    answer = dialog_answer_;
  }
  answered(std::move(answer));
}

Status HeadlessBackend::notify(const NotificationSpec& spec) {
  std::scoped_lock lock(records_mutex_);
  notifications_.push_back(spec);
  return {};
}

// Includes destroyed windows; the loop walks backwards so the newest window with the label is
// found.
std::shared_ptr<HeadlessWindow> HeadlessBackend::window(std::string_view label) const {
  std::scoped_lock lock(records_mutex_);
  // The latest window of that label.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->first == label) return it->second;
  return nullptr;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::scoped_lock lock(records_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::future<InvokeResolver::Answer> HeadlessBackend::invoke(const std::string& label, std::string command,
                                                            nlohmann::json args) {
  auto w = window(label);
  // With no window of that label, the page address is empty.
  return invoke_from(label, w ? w->url() : std::string(), std::move(command), std::move(args));
}

std::future<InvokeResolver::Answer> HeadlessBackend::invoke_from(const std::string& label, std::string page_url,
                                                                 std::string command, InvokeBody body) {
  // The promise is held through a shared_ptr so that the resolver's lambda can be copied even
  // though std::promise cannot. The future becomes ready only when the host answers on the loop
  // thread.
  auto promise = std::make_shared<std::promise<InvokeResolver::Answer>>();
  auto future = promise->get_future();
  PageRequest request{label,
                      label,
                      std::move(page_url),
                      std::move(command),
                      std::move(body),
                      InvokeResolver([promise](InvokeResolver::Answer a) { promise->set_value(std::move(a)); })};
  // Posted rather than called directly, so host_->page_request always runs on the loop thread.
  post([this, request = std::move(request)]() mutable { host_->page_request(std::move(request)); });
  return future;
}

void HeadlessBackend::request_close(const std::string& label) {
  // The host decides what happens; nothing in the record changes here.
  post([this, label] { host_->close_requested(label); });
}

void HeadlessBackend::destroy_externally(const std::string& label) {
  post([this, label] {
    // The window is marked destroyed before the host is told, so any call the host makes on it
    // already fails.
    if (auto w = window(label)) w->destroy();
    host_->window_destroyed(label);
  });
}

void HeadlessBackend::send_window_event(const std::string& label, WindowEvent::Kind kind) {
  // Only the host is told. For example, a focus event does not set WindowState::focused.
  post([this, label, kind] { host_->window_event(label, kind); });
}

void HeadlessBackend::click_tray_item(const std::string& item_id) {
  post([this, item_id] {
    // trays() copies the list, so records_mutex_ is not held while the callbacks run. Every tray
    // with a callback receives the id, whether or not its menu contains it.
    for (const auto& tray : trays())
      if (tray->spec.on_menu_item) tray->spec.on_menu_item(item_id);
  });
}

Result<std::optional<ServedAsset>> HeadlessBackend::fetch_app_content(std::string_view path) const {
  // Called directly on the caller's thread, not posted. It needs attach() to have set host_.
  return host_->serve_asset(path);
}

// Applies to later answers and to message_dialog callers that are still held.
void HeadlessBackend::answer_dialogs_with(Result<bool> answer) {
  std::scoped_lock lock(records_mutex_);
  dialog_answer_ = std::move(answer);
}

// The lock is released before notifying. Setting held to false wakes every waiting message_dialog;
// the destructor does the same.
void HeadlessBackend::hold_dialogs(bool held) {
  {
    std::scoped_lock lock(records_mutex_);
    dialogs_held_ = held;
  }
  dialogs_released_.notify_all();
}

// Holds the boxes from both message_dialog and show_message_dialog, in call order.
std::vector<MessageDialogSpec> HeadlessBackend::dialogs() const {
  std::scoped_lock lock(records_mutex_);
  return dialogs_;
}

std::vector<NotificationSpec> HeadlessBackend::notifications() const {
  std::scoped_lock lock(records_mutex_);
  return notifications_;
}

std::vector<std::shared_ptr<RecordedTray>> HeadlessBackend::trays() const {
  std::scoped_lock lock(records_mutex_);
  return trays_;
}

namespace {
// Every Backend call goes to target_. Destroying the wrapper drops only one reference, so the
// target lives on while the caller keeps its shared_ptr.
class ForwardingBackend final : public Backend {
 public:
  explicit ForwardingBackend(std::shared_ptr<Backend> target) : target_(std::move(target)) {}
  Status attach(BackendHost& host) override { return target_->attach(host); }
  Result<std::shared_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const std::string& url) override {
    return target_->create_window(definition, url);
  }
  void post(std::function<void()> task) override { target_->post(std::move(task)); }
  bool is_main_thread() const override { return target_->is_main_thread(); }
  Result<int> run(std::function<void()> on_ready) override { return target_->run(std::move(on_ready)); }
  void quit(int code) override { target_->quit(code); }
  Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec) override {
    return target_->create_tray(std::move(spec));
  }
  Result<bool> message_dialog(const MessageDialogSpec& spec) override { return target_->message_dialog(spec); }
  void show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) override {
    target_->show_message_dialog(std::move(spec), std::move(answered));
  }
  Status notify(const NotificationSpec& spec) override { return target_->notify(spec); }
  Result<DisplayFacts> display() override { return target_->display(); }
  Result<PhysicalPosition> cursor_position() override { return target_->cursor_position(); }
  Result<std::string> theme() override { return target_->theme(); }

 private:
  std::shared_ptr<Backend> target_;
};
}  // namespace

std::unique_ptr<Backend> shared_backend(std::shared_ptr<Backend> target) {
  return std::make_unique<ForwardingBackend>(std::move(target));
}

}  // namespace shell::headless
