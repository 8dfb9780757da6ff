#pragma once
// The seam between the portable core and a window system (headless for
// tests, GTK/WebKitGTK for the real window). The core drives a `Backend`; the
// back end reports platform happenings through the `BackendHost` the core
// hands it in attach().
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

// Window and display facts for the window facility, in physical pixels
// (logical pixels times the scale factor).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Monitor {
  std::string name;  // the model or connector name; may be empty
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;  // without panels and docks
  PhysicalSize work_size;
  double scale_factor = 1;
};
struct WindowFacts {
  double scale_factor = 1;
  PhysicalPosition inner_position, outer_position;  // outer: with the window manager's frame
  PhysicalSize inner_size, outer_size;
  PhysicalPosition webview_position;  // in the window's client area
  PhysicalSize webview_size;
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = true, resizable = true,
       maximizable = true, minimizable = true, closable = true, visible = true, enabled = true, always_on_top = false;
  std::string title;
  std::optional<Monitor> current_monitor;
};
struct DisplayFacts {
  std::vector<Monitor> monitors;
  std::optional<std::size_t> primary;  // index into monitors
};

// A menu as the back end shows it (popup, window menu bar).
struct MenuEntry {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;  // reported when chosen
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Shift+S"
  std::uint32_t icon_width = 0, icon_height = 0;
  // width*height*4 bytes, shared with the page's image (not copied per
  // entry or per menu); null: no icon.
  std::shared_ptr<const std::vector<std::uint8_t>> icon_rgba;
  std::vector<MenuEntry> items;  // of a submenu
};
// Main thread: the id of the chosen entry.
using MenuChosen = std::function<void(const std::string& id)>;

// The native side of one window with its one web view. Every call except
// url() is made on the main thread.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual std::string url() const = 0;  // any thread: current top-level address
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Status start_dragging() = 0;
  virtual Status set_decorations(bool on) = 0;
  // A title strip of the shell's own above the web view, with the window's
  // title, a move handle, minimise and close (a close request), for pages
  // of a frameless window that bring no title bar of their own.
  virtual Status set_title_strip(bool shown);
  virtual Status navigate(const std::string& url) = 0;
  virtual Status eval(const std::string& script) = 0;
  // Hands an event to the page's listeners, only into a page the bridge
  // admits at the time of delivery; the payload keeps its member order.
  virtual Status deliver_event(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  // The same for an event a page emitted, whose payload is shared by every
  // window it goes to and may be tens of megabytes: a back end may write it
  // out off the main thread, keeping the events' order. By default it is
  // copied into deliver_event.
  virtual Status deliver_page_event(const std::string& event, std::shared_ptr<const nlohmann::json> payload);
  // For the window facility; a back end without them answers an error.
  virtual Result<WindowFacts> facts();
  virtual Status hide();
  virtual Status set_title(const std::string& title);
  virtual Status toggle_devtools();
  // Shows `menu` as a context menu at the pointer (or at `at`, physical
  // pixels in the window's client area).
  virtual Status popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at, MenuChosen chosen);
  // Puts `menu` above the web view as the window's menu bar (nullopt removes it).
  virtual Status set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen);
  // Destroys the native window. The back end does NOT call
  // BackendHost::window_destroyed for a destroy the core asked for.
  virtual void destroy() = 0;
};

// One command call from a page, as the back end receives it.
struct PageRequest {
  std::string window_label;
  std::string webview_label;  // one web view per window: the window's label
  std::string page_url;       // top-level address of the calling page
  std::string command;
  InvokeBody body;
  InvokeResolver resolver;
};

// What the core offers the back end.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Any thread. Runs the command pipeline (on the main thread); the answer
  // arrives through request.resolver, possibly later and on another thread.
  virtual void page_request(PageRequest request) = 0;
  // Main thread. The platform asks to close the window (window manager);
  // runs the close-request path like Window::close().
  virtual void close_requested(const std::string& label) = 0;
  // Main thread. The platform destroyed the window on its own.
  virtual void window_destroyed(const std::string& label) = 0;
  // Main thread. focused / resized / moved.
  virtual void window_event(const std::string& label, WindowEvent::Kind kind) = 0;
  // Any thread. A request for the application's own content
  // (kAppContentScheme); Ok(nullopt) for unknown paths.
  virtual Result<std::optional<ServedAsset>> serve_asset(std::string_view path) const = 0;
  virtual const AppContext& context() const = 0;
  // Any thread. The origins whose pages get the page object, answers and
  // events: the app content origin first, then those the program admitted
  // (AppHandle::admit_page_origins).
  virtual std::vector<std::string> admitted_origins() const = 0;
  // Any thread. Runs `task` on the async runtime's blocking pool (work that
  // would hold the main thread too long, such as reading a large page
  // message). Once the runtime has stopped, the task is dropped unrun.
  virtual void run_blocking(std::function<void()> task) = 0;
};

// Optional platform services; a back end without one answers an error.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;  // a separator line; id and text unused
};
// Mouse events on the tray icon, for tray hosts that report them. The
// AppIndicator host reports none: its secondary activation (middle click)
// chooses the first enabled menu entry instead.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  Kind kind = Kind::click;
  Button button = Button::left;
};
struct TraySpec {
  std::string id;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width*height*4 bytes; empty: back end default
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;   // main thread
  std::function<void(const TrayIconEvent& event)> on_icon_event;  // main thread
  // false: the back end keeps the tray for the life of the loop; true: the
  // caller's handle is the only owner (trays a page makes and removes).
  bool caller_owns = false;
};
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_tooltip(std::string text) = 0;
  virtual Status set_menu(std::vector<TrayMenuItem> items) = 0;
  // For page-made tray icons; a tray host without them answers an error.
  virtual Status set_icon(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
  // The same, for trays whose icon takes long to prepare (main thread):
  // `done` runs on the main thread once the icon is set or has failed, or
  // was replaced by a later one before it showed. Default: set_icon.
  virtual void set_icon_async(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                              std::function<void(Status)> done);
  virtual Status set_visible(bool visible);
  virtual Status set_title(std::string title);  // text shown beside the icon
};
enum class DialogKind { info, warning, error };
enum class DialogButtons { ok, ok_cancel, yes_no };
struct MessageDialogSpec {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::info;
  DialogButtons buttons = DialogButtons::ok;
  // Own texts for the confirming and the cancelling button (ok_cancel);
  // the system's labels when absent.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};
struct NotificationSpec {
  std::string title;
  std::string body;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once, on the thread that will run the loop (the main thread),
  // before any other call. The host outlives the back end's loop.
  virtual Status attach(BackendHost& host) = 0;
  // Main thread, inside the loop. `url` is the resolved address to open.
  virtual Result<std::shared_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                              const std::string& url) = 0;
  // Any thread: runs `task` on the main thread, in order of posting.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the loop on the calling thread; calls on_ready once inside it.
  // Returns the code given to quit(), or an error when the loop fails.
  virtual Result<int> run(std::function<void()> on_ready) = 0;
  // Any thread: ends the loop with `code` (the first quit wins).
  virtual void quit(int code) = 0;
  // Main thread: BackendHost::admitted_origins() changed.
  virtual void admitted_origins_changed() {}

  // Main thread.
  virtual Result<std::shared_ptr<TrayIcon>> create_tray(TraySpec spec);
  // Blocks until the user answers: true for OK/Yes. Call it off the main
  // thread; the back end shows it on the main thread.
  virtual Result<bool> message_dialog(const MessageDialogSpec& spec);
  // Any thread: shows the box and returns at once; `answered` runs once with
  // the user's answer (true for OK/Yes) or the failure to show the box. No
  // thread waits while the box is open.
  using DialogAnswered = std::function<void(Result<bool>)>;
  virtual void show_message_dialog(MessageDialogSpec spec, DialogAnswered answered);
  // Any thread.
  virtual Status notify(const NotificationSpec& spec);
  // Main thread: the monitors, the pointer's position (physical pixels) and
  // the desktop's colour theme ("light" or "dark").
  virtual Result<DisplayFacts> display();
  virtual Result<PhysicalPosition> cursor_position();
  virtual Result<std::string> theme();
};

}  // namespace shell
