#include "webview_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/assets.hpp"
#include "shell/boundary_guard.hpp"
#include "shell/gtk/crash_page.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/log.hpp"
#include "shell/page_api.hpp"
#include "shell/pipeline.hpp"
#include "shell/url.hpp"
#include "context_menu.hpp"
#include "file_drops.hpp"
#include "page_history.hpp"
#include "page_menu.hpp"
#include "message_parts.hpp"
#include "message_texts.hpp"
#include "page_reply.hpp"
#include "window_background.hpp"
#include "window_edges.hpp"
#include "window_facts.hpp"
#include "title_strip.hpp"
#include "window_move.hpp"
#include "shell/gtk/x_error_trap.hpp"

namespace shell::gtk::detail {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk";

class WebViewWindow;

// Where the answer of one call goes: the reply, as long as the window still
// shows a page of the calling page's origin.
struct ReplyTarget {
  std::shared_ptr<PageReply> reply;
  std::weak_ptr<WebViewWindow> window;
  std::string origin;
};

// A document's waiting events message (see page_bridge.hpp).
struct EventPump {
  std::shared_ptr<PageReply> reply;
  std::string origin;
};

// The rest of a long answer while the page asks for it part by part (see
// page_bridge.hpp).
struct LongAnswer {
  std::string origin;
  std::string text;
  std::size_t sent = 0;  // bytes of `text` already on their way
};

// Calls that came together in one message: its reply carries the answers
// ready once all of them were handled (see page_bridge.hpp).
struct Batch {
  std::shared_ptr<PageReply> reply;
  std::string page_url;
  std::string origin;
  std::string secret;  // of the document that sent it
  std::size_t unhandled = 0;
  std::vector<std::string> ready;  // answer entries
  bool open = true;                // its reply has not gone yet
};

// One call of a batch, waiting for its turn: its id (none when the message
// names none) and the message.
struct BatchCall {
  std::shared_ptr<Batch> batch;
  std::optional<std::uint64_t> id;
  Result<page_api::TransportMessage> message;
};

// Events wait here while no admitted document waits for them, bounded by
// their bytes: a busy page may leave a burst of thousands waiting (each a
// link a user opened, well under a kilobyte), and none of it may be lost,
// while a page that never asks must not let the texts grow without end.
// The oldest go first beyond the bound.
constexpr std::size_t kMaxQueuedEventBytes = 64 * 1024 * 1024;

// A payload of about this many bytes or more is written out as text on a
// worker: tens of megabytes take the main loop longer than a frame.
constexpr std::size_t kInlineEventBytes = 256 * 1024;

// Roughly the bytes of `value` as text, counted only up to `limit`.
template <class Json>
std::size_t rough_text_bytes(const Json& value, std::size_t limit) {
  if (value.is_string()) return value.template get_ref<const std::string&>().size() + 2;
  if (!value.is_structured()) return 16;
  std::size_t total = 2;
  for (const auto& member : value.items()) {
    total += member.key().size() + rough_text_bytes(member.value(), limit - std::min(total, limit));
    if (total >= limit) break;
  }
  return total;
}

// Envelopes decoded on the main loop in one turn of it, bounded by their
// bytes: WebKit hands a burst of page messages over in one go, and decoding
// 64 envelopes of 200 KB each there held the loop for hundreds of ms. The
// rest of a burst is decoded on workers.
class TurnDecodeBudget {
 public:
  static constexpr std::size_t kBytes = 1u << 20;

  TurnDecodeBudget() = default;
  TurnDecodeBudget(const TurnDecodeBudget&) = delete;
  TurnDecodeBudget& operator=(const TurnDecodeBudget&) = delete;
  ~TurnDecodeBudget() {
    if (turn_end_) g_source_remove(turn_end_);
  }
  // Main thread. Whether `bytes` more may be decoded in this turn.
  bool take(std::size_t bytes) {
    if (used_ + bytes > kBytes) return false;
    used_ += bytes;
    // A ready source of high priority runs once the loop's current dispatch is over.
    if (!turn_end_) turn_end_ = g_idle_add_full(G_PRIORITY_HIGH, &TurnDecodeBudget::end_turn, this, nullptr);
    return true;
  }

 private:
  static gboolean end_turn(gpointer data) {
    auto* self = static_cast<TurnDecodeBudget*>(data);
    self->used_ = 0;
    self->turn_end_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::size_t used_ = 0;
  guint turn_end_ = 0;
};

// Page messages handled on the main loop in one turn of it, bounded by their
// time: WebKit hands hundreds of messages over in one go, and handling 600
// calls there held the loop for over 100 ms. Once a turn has spent its time,
// the messages after it wait for later turns.
class TurnTimeBudget {
 public:
  static constexpr std::chrono::milliseconds kSpend{10};

  TurnTimeBudget() = default;
  TurnTimeBudget(const TurnTimeBudget&) = delete;
  TurnTimeBudget& operator=(const TurnTimeBudget&) = delete;
  ~TurnTimeBudget() {
    if (turn_end_) g_source_remove(turn_end_);
  }
  // Main thread. Whether this turn of the loop has spent its time; the first
  // call in a turn starts its clock.
  bool spent() {
    const auto now = std::chrono::steady_clock::now();
    if (!turn_end_) {
      started_ = now;
      // A ready source of high priority runs once the loop's current dispatch is over.
      turn_end_ = g_idle_add_full(G_PRIORITY_HIGH, &TurnTimeBudget::end_turn, this, nullptr);
    }
    return now - started_ >= kSpend;
  }

 private:
  static gboolean end_turn(gpointer data) {
    static_cast<TurnTimeBudget*>(data)->turn_end_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::chrono::steady_clock::time_point started_;
  guint turn_end_ = 0;
};

// The bytes of page messages that may wait for a later turn.
constexpr std::size_t kMaxWaitingBytes = 64u << 20;

// A web process that ends again within this time after a reload gets the
// error page instead of another reload.
constexpr std::chrono::seconds kRepeatedTermination{30};

class WebViewWindow final : public NativeWindow, public std::enable_shared_from_this<WebViewWindow> {
 public:
  WebViewWindow(BackendHost& host, std::string label) : host_(host), label_(std::move(label)) {}

  ~WebViewWindow() override {
    if (drain_waiting_) g_source_remove(drain_waiting_);
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_.get(), this);
      if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
    }
  }

  Status build(const AppContext& context, const WindowDefinition& def, const std::string& url,
               WebKitWebContext* web_context) {
    window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* win = window_.get();
    gtk_window_set_title(win, def.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(def.width), static_cast<int>(def.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (def.min_width || def.min_height) {
      geometry.min_width = static_cast<int>(def.min_width.value_or(0));
      geometry.min_height = static_cast<int>(def.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
      geometry.max_width = static_cast<int>(def.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(def.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(win, def.resizable);
    gtk_window_set_decorated(win, def.decorations);
    if (def.x && def.y) {
      gtk_window_move(win, static_cast<int>(*def.x), static_cast<int>(*def.y));
    } else if (def.center) {
      gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(win, def.always_on_top);
    gtk_window_set_keep_below(win, def.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win, def.skip_taskbar);
    gtk_window_set_accept_focus(win, def.focusable);
    gtk_window_set_focus_on_map(win, def.focus);

    ucm_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const std::string signal = "script-message-with-reply-received::" + std::string(bridge::kHandlerName);
    g_signal_connect(ucm_.get(), signal.c_str(), G_CALLBACK(shell::guarded<on_message>), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm_.get(), std::string(bridge::kHandlerName).c_str(), std::string(bridge::kBridgeWorld).c_str());
    if (context.security.page_api_enabled) {
      page_api_ = page_api::script();
      for (auto extra : context.page_api_scripts) {
        page_api_ += "\n";
        page_api_ += extra;
      }
      if (context.core_page_api_for_app_pages) app_page_api_ = page_api::core_script();
      install_page_script();
    }

    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm_.get(), nullptr)));
    if (def.devtools.value_or(false))
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_.get()), TRUE);
    // A document brought back from the page cache would come with the
    // secret of its first showing, which the window no longer takes.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_.get()), FALSE);
    if (auto color = def.background_color ? def.background_color : context.first_frame_color)
      paint_first_frames(win, view_.get(), *color);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_.get()));
    gtk_widget_show(GTK_WIDGET(view_.get()));
    add_resize_edges(win, GTK_WIDGET(view_.get()));
    // First among the policy handlers, so it runs for every decision.
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(shell::guarded<on_decide_policy>), this);
    skip_app_pages_in_history(view_.get());
    drop_dead_context_entries(view_.get());
    route_file_drops(GTK_WIDGET(view_.get()), def.drag_drop_enabled,
                     [weak = weak_from_this()](const std::string& event, const nlohmann::ordered_json& payload) {
                       if (auto self = weak.lock()) (void)self->deliver_event(event, payload);
                     });

    g_signal_connect(win, "delete-event", G_CALLBACK(shell::guarded<on_delete>), this);
    g_signal_connect(win, "destroy", G_CALLBACK(shell::guarded<on_destroy>), this);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(shell::guarded<on_focus_in>), this);
    g_signal_connect(win, "configure-event", G_CALLBACK(shell::guarded<on_configure>), this);
    g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(shell::guarded<on_uri_changed>), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(shell::guarded<on_document_committed>), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(shell::guarded<on_load_changed>), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(shell::guarded<on_web_process_terminated>),
                     this);

    set_url(url);
    webkit_web_view_load_uri(view_.get(), url.c_str());
    if (def.maximized) gtk_window_maximize(win);
    if (def.fullscreen) gtk_window_fullscreen(win);
    if (def.visible) gtk_widget_show(GTK_WIDGET(win));
    return {};
  }

  GtkWindow* gtk_window() const { return destroyed_ ? nullptr : window_.get(); }
  WebKitWebView* web_view() const { return destroyed_ ? nullptr : view_.get(); }

  std::string url() const override {
    std::lock_guard lock(url_mutex_);
    return url_;
  }
  Status show() override {
    return on_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  Status unminimize() override {
    return on_window([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  Status set_focus() override {
    return on_window([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
  }
  Status minimize() override {
    return on_window([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  Status maximize() override {
    return on_window([](GtkWindow* w) { gtk_window_maximize(w); });
  }
  Status unmaximize() override {
    return on_window([](GtkWindow* w) { gtk_window_unmaximize(w); });
  }
  Result<bool> is_maximized() override {
    if (auto s = alive(); !s) return fail(s.error());
    return static_cast<bool>(gtk_window_is_maximized(window_.get()));
  }
  Status start_dragging() override {
    if (auto s = alive(); !s) return s;
    return begin_pointer_move(window_.get());
  }
  Status set_decorations(bool on) override {
    return on_window([&](GtkWindow* w) { gtk_window_set_decorated(w, on); });
  }
  Status set_title_strip(bool shown) override {
    if (auto s = alive(); !s) return s;
    // Its close button asks as the window manager's close does.
    show_title_strip(window_.get(), view_.get(), shown, [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && !self->destroyed_) self->host_.close_requested(self->label_);
    });
    return {};
  }
  Status navigate(const std::string& url) override {
    if (auto s = alive(); !s) return s;
    // A data: document takes over the security policy of the document shown
    // when it loads: after a page with a strict policy (a style nonce) it
    // would lose its own inline styles. It follows an empty document without
    // any policy instead.
    if (url.starts_with("data:")) {
      data_page_after_blank_ = url;
      webkit_web_view_load_html(view_.get(), "", blank_page_address().c_str());
      return {};
    }
    data_page_after_blank_.clear();
    webkit_web_view_load_uri(view_.get(), url.c_str());
    return {};
  }
  Status eval(const std::string& script) override {
    if (auto s = alive(); !s) return s;
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  Status deliver_event(const std::string& event, const nlohmann::ordered_json& payload) override {
    if (auto s = alive(); !s) return s;
    if (rough_text_bytes(payload, kInlineEventBytes) >= kInlineEventBytes) {
      write_event_off_main([event, payload] { return bridge::event_text(event, payload); });
      return {};
    }
    add_event_text(bridge::event_text(event, payload));
    return {};
  }
  Status deliver_page_event(const std::string& event, std::shared_ptr<const nlohmann::json> payload) override {
    if (auto s = alive(); !s) return s;
    // Only the shared payload goes to the worker: copying it here would hold
    // the main loop as long as writing it.
    if (rough_text_bytes(*payload, kInlineEventBytes) >= kInlineEventBytes) {
      write_event_off_main([event, payload = std::move(payload)] {
        return bridge::event_text(event, nlohmann::ordered_json(*payload));
      });
      return {};
    }
    add_event_text(bridge::event_text(event, nlohmann::ordered_json(*payload)));
    return {};
  }
  // Main thread. Events keep their order: one written on a worker holds back
  // those after it.
  void write_event_off_main(std::function<std::string()> write) {
    const auto slot = next_event_slot_++;
    writing_events_.emplace_back(slot, std::nullopt);
    host_.run_blocking([weak = weak_from_this(), slot, write = std::move(write)]() mutable {
      auto text = write();
      write = nullptr;  // the payload is freed here, not on the main loop
      post_to_main([weak, slot, text = std::move(text)]() mutable {
        if (auto self = weak.lock()) self->event_written(slot, std::move(text));
      });
    });
  }
  void add_event_text(std::string text) {
    if (!writing_events_.empty()) {
      writing_events_.emplace_back(next_event_slot_++, std::move(text));
      return;
    }
    queue_event(std::move(text));
  }
  // Main thread. The text of event `slot` is ready: it and the ready ones
  // after it join the queue.
  void event_written(std::uint64_t slot, std::string text) {
    auto it =
        std::find_if(writing_events_.begin(), writing_events_.end(), [&](const auto& e) { return e.first == slot; });
    if (it == writing_events_.end()) return;
    it->second = std::move(text);
    while (!writing_events_.empty() && writing_events_.front().second) {
      auto ready = std::move(*writing_events_.front().second);
      writing_events_.pop_front();
      if (!destroyed_) queue_event(std::move(ready));
    }
  }
  void queue_event(std::string text) {
    queued_events_.push_back(std::move(text));
    queued_event_bytes_ += queued_events_.back().size();
    // The newest stays even when it alone is beyond the bound.
    std::size_t dropped = 0;
    while (queued_event_bytes_ > kMaxQueuedEventBytes && queued_events_.size() > 1) {
      queued_event_bytes_ -= queued_events_.front().size();
      queued_events_.pop_front();
      ++dropped;
    }
    if (dropped > 0)
      log::warn(kLogTarget, "dropped {} waiting events of window {} its page never took", dropped, label_);
    flush_events();
  }
  Result<WindowFacts> facts() override {
    if (auto s = alive(); !s) return fail(s.error());
    return read_window_facts(window_.get(), view_.get());
  }
  Status hide() override {
    return on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  Status set_title(const std::string& title) override {
    Status done;
    auto reached = on_window([&](GtkWindow* w) {
      XErrorTrap trap;
      gtk_window_set_title(w, title.c_str());
      done = trap.finish();
    });
    if (!reached) return reached;
    return done;
  }
  Status popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at,
                    MenuChosen chosen) override {
    if (auto s = alive(); !s) return s;
    return popup_page_menu(view_.get(), menu, at, std::move(chosen));
  }
  Status set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen) override {
    if (auto s = alive(); !s) return s;
    return install_menu_bar(window_.get(), view_.get(), std::move(menu), std::move(chosen));
  }
  Status toggle_devtools() override {
    if (auto s = alive(); !s) return s;
    return toggle_inspector(view_.get());
  }
  void destroy() override {
    if (destroyed_) return;
    core_destroy_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }

  // Main thread. (Again) puts the page object into the documents of the
  // admitted origins; the origins are written into the script, as WebKit's
  // allow-list cannot tell ports apart.
  void install_page_script() {
    if (page_api_.empty()) return;
    webkit_user_content_manager_remove_all_scripts(ucm_.get());
    auto origins = host_.admitted_origins();
    installed_origins_ = origins;
    if (app_page_api_.empty()) {
      add_page_script(page_api_, origins);
      return;
    }
    // The program's own pages get their smaller page object from a script of
    // their own; each script is injected only into, and runs only in, the
    // documents of its own origins.
    const std::string app_origin(kAppContentOrigin);
    std::erase(origins, app_origin);
    add_page_script(app_page_api_, {app_origin});
    if (!origins.empty()) add_page_script(page_api_, origins);
  }

 private:
  void add_page_script(std::string_view page_api, const std::vector<std::string>& origins) {
    const auto patterns = bridge::admitted_patterns(origins);
    std::vector<const char*> allow;
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    const std::string world(bridge::kBridgeWorld);
    const auto bridge_script = bridge::bridge_script(origins);
    const auto page_script = bridge::page_script(page_api, origins);
    for (WebKitUserScript* user_script :
         {webkit_user_script_new_for_world(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow.data(),
                                           nullptr),
          webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr)}) {
      webkit_user_content_manager_add_script(ucm_.get(), user_script);
      webkit_user_script_unref(user_script);
    }
  }

  Status alive() const {
    if (destroyed_) return fail("window " + label_ + " has been destroyed");
    return {};
  }
  // Runs `change` on the GTK window while it exists.
  template <class Change>
  Status on_window(Change change) {
    if (auto s = alive(); !s) return s;
    change(window_.get());
    return {};
  }
  void set_url(std::string url) {
    std::lock_guard lock(url_mutex_);
    url_ = std::move(url);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    // The core decides: it runs the close-request path and destroys the
    // window unless a handler prevented it.
    self->host_.close_requested(self->label_);
    return TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    self->destroyed_ = true;
    if (!self->core_destroy_) self->host_.window_destroyed(self->label_);
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    self->host_.window_event(self->label_, WindowEvent::Kind::focused);
    return FALSE;
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    const bool moved = e->x != self->last_x_ || e->y != self->last_y_;
    const bool resized = e->width != self->last_w_ || e->height != self->last_h_;
    self->last_x_ = e->x, self->last_y_ = e->y, self->last_w_ = e->width, self->last_h_ = e->height;
    if (resized) self->host_.window_event(self->label_, WindowEvent::Kind::resized);
    if (moved) self->host_.window_event(self->label_, WindowEvent::Kind::moved);
    return FALSE;
  }
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const bool blank = uri && uri == blank_page_address();
    // The page being left ends its load too, cancelled, with the empty
    // document's address already shown: only the empty document's own
    // commit lets the data: page follow.
    if (load_event == WEBKIT_LOAD_COMMITTED) self->blank_committed_ = blank;
    if (load_event != WEBKIT_LOAD_FINISHED) return;
    if (blank) {
      if (self->blank_committed_ && !self->data_page_after_blank_.empty())
        webkit_web_view_load_uri(view, std::exchange(self->data_page_after_blank_, {}).c_str());
      return;
    }
    self->host_.window_event(self->label_, WindowEvent::Kind::page_loaded);
  }
  static const std::string& blank_page_address() {
    static const std::string address = std::string(kAppContentOrigin) + "/__blank__";
    return address;
  }
  static void on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    const char* uri = webkit_web_view_get_uri(self->view_.get());
    self->set_url(uri ? uri : "");
  }

  // The admitted origins change on any thread (a server that ended revokes
  // its origin at once), while the scripts follow on the main thread later.
  // Before any load goes on, the scripts are brought in step here: their
  // update reaches the web process before this decision does, so a document
  // of an origin no longer admitted never gets the page object.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    if (!self->page_api_.empty() && self->installed_origins_ != self->host_.admitted_origins())
      self->install_page_script();
    return FALSE;
  }

  // A new document replaces the old one: the old document's events message
  // gets no more events and its secret is refused; the new document's bridge
  // claims its own at its start, before any of its scripts run.
  static void on_document_committed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<WebViewWindow*>(data);
    self->drop_page_waits();
    self->document_secret_.clear();
    self->claim_open_ = true;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<WebViewWindow*>(data)->recover(reason);
  }

  // The page's web process ended (a crash, a page that exhausted it, or a
  // kill): the window would stay blank. Load the page that was shown again;
  // when it ends again soon after, show the error page instead of looping.
  void recover(WebKitWebProcessTerminationReason reason) {
    drop_page_waits();
    document_secret_.clear();
    claim_open_ = false;
    if (destroyed_) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    const auto now = std::chrono::steady_clock::now();
    const bool again = last_termination_ && now - *last_termination_ < kRepeatedTermination;
    last_termination_ = now;
    if (!again) {
      const char* uri = webkit_web_view_get_uri(view_.get());
      reload_url_ = uri ? uri : "";
      // Where the page was, without what its address carries.
      log::warn(kLogTarget, "The web content of window {} {}; loading {} again", label_, why,
                reload_url_.substr(0, reload_url_.find_first_of("?#")));
      if (reload_url_.empty()) {
        webkit_web_view_reload(view_.get());
      } else {
        webkit_web_view_load_uri(view_.get(), reload_url_.c_str());
      }
      return;
    }
    log::error(kLogTarget, "The web content of window {} {} again; showing the error page", label_, why);
    const auto page = crash_page_address(reload_url_);
    webkit_web_view_load_uri(view_.get(), page.c_str());
  }

  bool admitted(std::string_view page_url) const { return page_admitted(page_url, host_.admitted_origins()); }

  // A new document (or none): the old one's events message, the rest of
  // its long answers and the messages it was sending go.
  void drop_page_waits() {
    for (auto& pump : std::exchange(pumps_, {})) pump.reply->refuse("The page has changed");
    for (auto& message : std::exchange(waiting_, {})) message.arrival.reply->refuse("The page has changed");
    for (auto& call : std::exchange(batch_calls_, {})) {
      call.batch->open = false;
      call.batch->reply->refuse("The page has changed");
    }
    late_answers_.clear();
    late_answer_bytes_ = 0;
    waiting_bytes_ = 0;
    long_answers_.clear();
    incoming_.clear();
  }

  // Main thread. Answers `reply` with `text`, a long one in parts.
  void deliver(PageReply& reply, const std::string& origin, std::string text) {
    if (text.size() <= bridge::kReplyPartBytes) {
      reply.answer(text);
      return;
    }
    const auto name = next_long_answer_++;
    LongAnswer rest{origin, std::move(text), 0};
    reply.answer(next_part(name, rest));
    long_answers_.emplace(name, std::move(rest));
  }

  // The reply with the next part of `answer`, marked as the last or as one
  // that more parts of answer `name` follow.
  static std::string next_part(std::uint64_t name, LongAnswer& answer) {
    const auto end = bridge::reply_part_end(answer.text, answer.sent);
    std::string part;
    if (end == answer.text.size()) {
      part += bridge::kLastPartMark;
    } else {
      part += bridge::kMorePartsMark;
      part += std::to_string(name);
      part += ':';
    }
    part.append(answer.text, answer.sent, end - answer.sent);
    answer.sent = end;
    return part;
  }

  // The page asks for the next part of long answer `name`.
  void send_part(std::uint64_t name, const std::string& origin, PageReply& reply) {
    auto it = long_answers_.find(name);
    if (it == long_answers_.end() || it->second.origin != origin) {
      reply.refuse("No answer");
      return;
    }
    reply.answer(next_part(name, it->second));
    if (it->second.sent == it->second.text.size()) long_answers_.erase(it);
  }

  // Hands the waiting events to the current document, when the window shows
  // an admitted page whose document waits for them.
  void flush_events() {
    if ((queued_events_.empty() && late_answers_.empty()) || pumps_.empty()) return;
    const char* uri = webkit_web_view_get_uri(view_.get());
    const std::string page_url = uri ? uri : "";
    if (!admitted(page_url)) return;
    const auto origin = url_origin(page_url);
    auto pump = std::find_if(pumps_.rbegin(), pumps_.rend(), [&](const EventPump& p) { return p.origin == origin; });
    if (pump == pumps_.rend()) return;
    auto reply = pump->reply;
    const auto pump_origin = pump->origin;
    pumps_.erase(std::next(pump).base());
    std::vector<std::string> texts(std::make_move_iterator(queued_events_.begin()),
                                   std::make_move_iterator(queued_events_.end()));
    texts.insert(texts.end(), std::make_move_iterator(late_answers_.begin()),
                 std::make_move_iterator(late_answers_.end()));
    const bool large = queued_event_bytes_ + late_answer_bytes_ >= kInlineEventBytes;
    queued_events_.clear();
    late_answers_.clear();
    late_answer_bytes_ = 0;
    queued_event_bytes_ = 0;
    if (!large) {
      deliver(*reply, pump_origin, bridge::events_reply(texts));
      return;
    }
    // Joining tens of megabytes of events holds the main loop as long as
    // writing them: on a worker, and freed there. Events that come meanwhile
    // wait for the document's next events message.
    host_.run_blocking([weak = weak_from_this(), reply, pump_origin, texts = std::move(texts)]() mutable {
      auto text = bridge::events_reply(texts);
      texts = {};
      post_to_main([weak, reply = std::move(reply), pump_origin, text = std::move(text)]() mutable {
        auto self = weak.lock();
        if (!self || self->destroyed_ || url_origin(self->url()) != pump_origin) return;
        self->deliver(*reply, pump_origin, std::move(text));
      });
    });
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    static_cast<WebViewWindow*>(data)->receive(value, reply);
    return TRUE;
  }

  // A message the page sent: whom to answer, and the page that sent it.
  struct Arrival {
    std::shared_ptr<PageReply> reply;
    std::string page_url;
    std::string origin;
    std::string secret;  // the secret of the document shown when it came
  };

  // A page message taken apart: its envelope and, for a call, the transport
  // message in it, whose arguments (raw bytes among them) are decoded where
  // the envelope was.
  // The calls of a batch as read: each one's id (none when it names none)
  // and its message.
  using CallsRead = std::vector<std::pair<std::optional<std::uint64_t>, Result<page_api::TransportMessage>>>;
  struct Unpacked {
    bridge::Envelope::Kind kind;
    std::uint64_t part;
    Result<page_api::TransportMessage> call;
    CallsRead batch = {};
  };
  static Result<Unpacked> unpack(bridge::MessageTexts texts, std::string_view secret) {
    auto envelope = bridge::decode_message(std::move(texts), secret);
    if (!envelope) return fail(envelope.error());
    if (envelope->kind == bridge::Envelope::Kind::batch) {
      Unpacked unpacked{envelope->kind, 0, fail("not a call")};
      unpacked.batch.reserve(envelope->message.size());
      for (auto& call : envelope->message) {
        auto id = call_id(call);
        unpacked.batch.emplace_back(id, page_api::parse_message(std::move(call)));
      }
      return unpacked;
    }
    if (envelope->kind != bridge::Envelope::Kind::call)
      return Unpacked{envelope->kind, envelope->part, fail("not a call")};
    return Unpacked{envelope->kind, 0, page_api::parse_message(std::move(envelope->message))};
  }
  // The id a call message names, so even a call that is refused is answered.
  static std::optional<std::uint64_t> call_id(const nlohmann::json& call) {
    if (!call.is_object()) return std::nullopt;
    const auto id = call.find("id");
    if (id == call.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
  }

  // The origin of `page_url`, parsed once for a run of messages from one
  // address: a burst of thousands comes from the same page.
  const std::optional<std::string>& origin_of(const std::string& page_url) {
    if (page_url != message_url_) {
      message_url_ = page_url;
      message_origin_ = url_origin(page_url);
    }
    return message_origin_;
  }

  // Only texts are read, only from an admitted document that claimed its
  // secret, and only after their size passed; they are parsed only after
  // their nesting passed.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The origin is the top-level address now, not what the message claims.
    const char* uri = webkit_web_view_get_uri(view_.get());
    const std::string page_url = uri ? uri : "";
    const auto& origin = origin_of(page_url);
    const auto origins = host_.admitted_origins();
    const bool from_page = origin && std::find(origins.begin(), origins.end(), *origin) != origins.end() &&
                           (claim_open_ || !document_secret_.empty());
    auto texts = from_page ? read_message_texts(value) : Result<bridge::MessageTexts>(fail("not admitted"));
    if (texts && claim_open_) {
      // The first message after a document is shown is its bridge's claim.
      claim_open_ = false;
      if (auto claimed = bridge::claim_of(texts->envelope); claimed && texts->long_texts.empty()) {
        document_secret_ = std::move(*claimed);
        webkit_script_message_reply_return_error_message(reply, "Claimed");
        return;
      }
      texts = fail("no claim");
    }
    if (!texts) {
      log::warn(kLogTarget, "refused a page message in window {}", label_);
      webkit_script_message_reply_return_error_message(reply, "Refused");
      return;
    }
    Arrival arrival{std::make_shared<PageReply>(reply), page_url, origin.value_or(""), document_secret_};
    // Once the turn has spent its time, this message and those after it are
    // handled in later turns, in the order they came.
    if (!waiting_.empty() || !batch_calls_.empty() || turn_time_.spent()) {
      // Beyond the bound the oldest are handled at once: a page that never
      // stops sending holds the loop, never memory without end.
      const auto bytes = waiting_bytes(*texts);
      while (!waiting_.empty() && waiting_bytes_ + bytes > kMaxWaitingBytes) handle_oldest();
      waiting_bytes_ += bytes;
      waiting_.push_back({std::move(arrival), std::move(*texts)});
      wait_for_turn();
      return;
    }
    route(std::move(arrival), std::move(*texts));
  }

  void wait_for_turn() {
    if (!drain_waiting_)
      drain_waiting_ = g_idle_add_full(G_PRIORITY_DEFAULT, &WebViewWindow::handle_waiting, this, nullptr);
  }

  // A message read, waiting for a turn with time left.
  struct Waiting {
    Arrival arrival;
    bridge::MessageTexts texts;
  };

  // Handles waiting messages until the turn has spent its time: at least
  // one, so they move on even when reading a burst spent the turn. A new
  // document may have refused them all since.
  static gboolean handle_waiting(gpointer data) {
    auto self = static_cast<WebViewWindow*>(data)->shared_from_this();  // a call may close the window
    while (self->handle_oldest())
      if (self->turn_time_.spent()) break;
    if (self->has_waiting_work()) return G_SOURCE_CONTINUE;
    self->drain_waiting_ = 0;
    return G_SOURCE_REMOVE;
  }

  bool has_waiting_work() const {
    return !waiting_.empty() || !batch_calls_.empty() || (!decoding_.empty() && decoding_.front().message);
  }

  // Handles what came first of all that waits: a call of a batch, a message
  // decoded since, or a message read. False when none can go on now.
  bool handle_oldest() {
    if (!batch_calls_.empty()) {
      handle_batch_call();
      return true;
    }
    if (!decoding_.empty() && decoding_.front().message) {
      auto ready = std::move(*decoding_.front().message);
      decoding_.pop_front();
      handle(std::move(ready.arrival), std::move(ready.unpacked));
      return true;
    }
    if (waiting_.empty()) return false;
    handle_next_waiting();
    return true;
  }

  // The bytes a waiting message holds, with its own bookkeeping.
  static std::size_t waiting_bytes(const bridge::MessageTexts& texts) {
    std::size_t bytes = sizeof(Waiting) + texts.envelope.size();
    for (const auto& text : texts.long_texts) bytes += text.size();
    return bytes;
  }

  void handle_next_waiting() {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    waiting_bytes_ -= waiting_bytes(next.texts);
    route(std::move(next.arrival), std::move(next.texts));
  }

  // A part of a message in parts, or a message of its own.
  void route(Arrival arrival, bridge::MessageTexts texts) {
    if (auto part = part_of(texts, arrival.secret)) {
      take_part(std::move(arrival), *part, std::move(texts.long_texts.front()));
      return;
    }
    take(std::move(arrival), std::move(texts));
  }

  // The part of a message in parts that `texts` hold: a short header and one
  // piece beside it. Anything else is a message of its own.
  static std::optional<bridge::MessagePart> part_of(const bridge::MessageTexts& texts, std::string_view secret) {
    constexpr std::size_t kMaxHeaderBytes = 512;
    if (texts.long_texts.size() != 1 || texts.envelope.size() > kMaxHeaderBytes) return std::nullopt;
    auto json = bridge::parse_message_text(texts.envelope);
    if (!json) return std::nullopt;
    auto envelope = bridge::open_envelope(std::move(*json), secret);
    if (!envelope || envelope->kind != bridge::Envelope::Kind::sending) return std::nullopt;
    return envelope->sending;
  }

  // A part is taken (its reply names the message) and the last one makes the
  // message whole; a refused part ends the message.
  void take_part(Arrival arrival, const bridge::MessagePart& part, std::string piece) {
    auto taken = incoming_.take(part, std::move(piece), arrival.origin);
    if (!taken) {
      log::warn(kLogTarget, "refused a page message in window {}: {}", label_, taken.error());
      arrival.reply->refuse("Refused");
      return;
    }
    if (const auto* name = std::get_if<std::uint64_t>(&*taken)) {
      arrival.reply->answer(bridge::kPartTakenMark + std::to_string(*name));
      return;
    }
    take(std::move(arrival), std::get<bridge::MessageTexts>(std::move(*taken)));
  }

  // A message whose JSON is large, or whose long texts carry raw bytes to
  // decode, or that comes in a burst beyond the turn's budget, is taken
  // apart, and freed, on a worker: the window stays live meanwhile. Messages
  // are handled in the order they came, so those after it wait for it.
  // Long texts otherwise are only moved into place, which costs nothing.
  void take(Arrival arrival, bridge::MessageTexts texts) {
    const bool light = texts.envelope.size() <= bridge::kInlineDecodeBytes &&
                       (texts.long_texts.empty() || texts.envelope.find("\"raw\":") == std::string::npos) &&
                       inline_decodes_.take(texts.envelope.size());
    if (light) {
      auto unpacked = unpack(std::move(texts), arrival.secret);
      if (decoding_.empty()) return handle(std::move(arrival), std::move(unpacked));
      decoding_.push_back({next_decoding_++, Decoded{std::move(arrival), std::move(unpacked)}});
      return;
    }
    const auto slot = next_decoding_++;
    decoding_.push_back({slot, std::nullopt});
    host_.run_blocking(
        [weak = weak_from_this(), slot, arrival = std::move(arrival), texts = std::move(texts)]() mutable {
          auto unpacked = unpack(std::move(texts), arrival.secret);
          post_to_main([weak, slot, arrival = std::move(arrival), unpacked = std::move(unpacked)]() mutable {
            if (auto self = weak.lock()) self->decoded(slot, Decoded{std::move(arrival), std::move(unpacked)});
          });
        });
  }

  // Main thread. Message `slot` is decoded: it and the decoded ones after it
  // are handled.
  struct Decoded {
    Arrival arrival;
    Result<Unpacked> unpacked;
  };
  void decoded(std::uint64_t slot, Decoded message) {
    auto it = std::find_if(decoding_.begin(), decoding_.end(), [&](const auto& d) { return d.slot == slot; });
    if (it == decoding_.end()) return;
    it->message = std::move(message);
    // Calls of a batch that wait for a later turn go before them.
    while (batch_calls_.empty() && !decoding_.empty() && decoding_.front().message) {
      auto ready = std::move(*decoding_.front().message);
      decoding_.pop_front();
      handle(std::move(ready.arrival), std::move(ready.unpacked));
    }
  }

  void handle(Arrival arrival, Result<Unpacked> unpacked) {
    if (!unpacked) {
      log::warn(kLogTarget, "refused a page message in window {}", label_);
      arrival.reply->refuse("Refused");
      return;
    }
    // A message parsed on a worker belongs to the document shown when it came.
    if (destroyed_ || url_origin(url()) != arrival.origin || arrival.secret != document_secret_) {
      arrival.reply->refuse("The page has changed");
      return;
    }
    if (unpacked->kind == bridge::Envelope::Kind::events) {
      pumps_.push_back(EventPump{std::move(arrival.reply), std::move(arrival.origin)});
      flush_events();
      return;
    }
    if (unpacked->kind == bridge::Envelope::Kind::part) {
      send_part(unpacked->part, arrival.origin, *arrival.reply);
      return;
    }
    if (unpacked->kind == bridge::Envelope::Kind::batch) {
      take_batch(std::move(arrival), std::move(unpacked->batch));
      return;
    }
    auto& parsed = unpacked->call;
    if (!parsed) {
      arrival.reply->refuse(parsed.error().text().c_str());
      return;
    }
    auto target = std::make_shared<ReplyTarget>(
        ReplyTarget{std::move(arrival.reply), weak_from_this(), std::move(arrival.origin)});
    InvokeResolver resolver([target](InvokeResolver::Answer answer) {
      run_on_main([target, text = bridge::answer_text(answer)]() mutable {
        auto window = target->window.lock();
        // A navigation since the message arrived drops the answer.
        if (!window || window->destroyed_ || url_origin(window->url()) != target->origin) return;
        window->deliver(*target->reply, target->origin, std::move(text));
      });
    });
    host_.page_request(PageRequest{label_, label_, std::move(arrival.page_url), std::move(parsed->command),
                                   std::move(parsed->body), std::move(resolver)});
  }

  // The calls of a batch join the calls waiting for their turn, in order;
  // as many as the turn has time for are handled now.
  void take_batch(Arrival arrival, CallsRead calls) {
    auto batch = std::make_shared<Batch>(Batch{std::move(arrival.reply), std::move(arrival.page_url),
                                               std::move(arrival.origin), std::move(arrival.secret), calls.size()});
    for (auto& [id, message] : calls) batch_calls_.push_back(BatchCall{batch, id, std::move(message)});
    while (!batch_calls_.empty()) {
      handle_batch_call();
      if (turn_time_.spent()) break;
    }
    if (!batch_calls_.empty()) wait_for_turn();
  }

  // One call of a batch. Its answer joins the batch's reply while that has
  // not gone, and goes through the events message of the calling document
  // after that.
  void handle_batch_call() {
    auto call = std::move(batch_calls_.front());
    batch_calls_.pop_front();
    auto batch = call.batch;
    if (!call.id) {
      log::warn(kLogTarget, "refused a page message in window {}", label_);
    } else if (destroyed_ || url_origin(url()) != batch->origin || batch->secret != document_secret_) {
      batch->ready.push_back(bridge::answer_entry(*call.id, std::unexpected(std::string("The page has changed"))));
    } else if (!call.message) {
      batch->ready.push_back(bridge::answer_entry(*call.id, std::unexpected(call.message.error().text())));
    } else {
      InvokeResolver resolver([batch, weak = weak_from_this(), id = *call.id](InvokeResolver::Answer answer) {
        run_on_main([batch, weak, entry = bridge::answer_entry(id, answer)]() mutable {
          if (batch->open) {
            batch->ready.push_back(std::move(entry));
            return;
          }
          auto window = weak.lock();
          if (window) window->late_answer(*batch, std::move(entry));
        });
      });
      host_.page_request(PageRequest{label_, label_, batch->page_url, std::move(call.message->command),
                                     std::move(call.message->body), std::move(resolver)});
    }
    if (--batch->unhandled == 0) answer_batch(*batch);
  }

  // Every call of `batch` was handled: its reply carries the answers ready.
  void answer_batch(Batch& batch) {
    if (!std::exchange(batch.open, false)) return;
    auto entries = std::exchange(batch.ready, {});
    // A navigation since the message arrived drops the answers.
    if (destroyed_ || url_origin(url()) != batch.origin) return;
    deliver(*batch.reply, batch.origin, bridge::events_reply(entries));
  }

  // Main thread. An answer of a batch's call that came after the batch's
  // reply: only the very document that made the call gets it.
  void late_answer(const Batch& batch, std::string entry) {
    if (destroyed_ || url_origin(url()) != batch.origin || batch.secret != document_secret_) return;
    late_answers_.push_back(std::move(entry));
    late_answer_bytes_ += late_answers_.back().size();
    flush_events();
  }

  BackendHost& host_;
  std::string label_;
  std::string document_secret_;                // claimed by the document shown; empty: none
  std::string message_url_;                    // the address the last page message came from
  std::optional<std::string> message_origin_;  // and its origin
  bool claim_open_ = false;                    // a document was shown and has not claimed yet
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> ucm_;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string page_api_;                        // empty: no page object
  std::vector<std::string> installed_origins_;  // the admitted origins the page scripts were made for
  std::string_view app_page_api_;               // empty: the app-content origin's pages get page_api_ too
  std::vector<EventPump> pumps_;
  std::map<std::uint64_t, LongAnswer> long_answers_;
  std::uint64_t next_long_answer_ = 1;
  MessageParts incoming_;
  TurnDecodeBudget inline_decodes_;
  TurnTimeBudget turn_time_;
  std::deque<BatchCall> batch_calls_;      // calls of a batch waiting for a turn with time left, in order
  std::vector<std::string> late_answers_;  // answers of the shown document's batched calls, for its events message
  std::size_t late_answer_bytes_ = 0;      // of the texts in late_answers_
  std::deque<Waiting> waiting_;            // messages read while the turn had no time left, in order
  std::size_t waiting_bytes_ = 0;          // held by waiting_
  guint drain_waiting_ = 0;                // the idle source handling them
  // Messages being decoded on a worker, and those after them, in the order
  // they came (a message once decoded).
  struct Decoding {
    std::uint64_t slot;
    std::optional<Decoded> message;
  };
  std::deque<Decoding> decoding_;
  std::uint64_t next_decoding_ = 1;
  std::deque<std::string> queued_events_;
  // Events whose text is being written on a worker, and those after them,
  // in order (a text once ready).
  std::deque<std::pair<std::uint64_t, std::optional<std::string>>> writing_events_;
  std::uint64_t next_event_slot_ = 1;
  std::size_t queued_event_bytes_ = 0;  // of the texts in queued_events_
  std::optional<std::chrono::steady_clock::time_point> last_termination_;
  std::string reload_url_;
  bool blank_committed_ = false;       // the empty document itself is shown
  std::string data_page_after_blank_;  // navigate(): loaded once the empty document has
  bool destroyed_ = false;
  bool core_destroy_ = false;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
};

// The open window of that label in `windows`, if any. Only this file
// registers windows, and only WebViewWindows.
std::shared_ptr<WebViewWindow> open_window(const WindowRegistry& windows, std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : std::static_pointer_cast<WebViewWindow>(it->second.lock());
}

}  // namespace

Result<std::shared_ptr<NativeWindow>> open_webview_window(BackendHost& host, const WindowDefinition& definition,
                                                          const std::string& url, WebKitWebContext* web_context,
                                                          WindowRegistry& windows) {
  auto window = std::make_shared<WebViewWindow>(host, definition.label);
  if (auto s = window->build(host.context(), definition, url, web_context); !s) return fail(s.error());
  windows[definition.label] = window;
  return std::shared_ptr<NativeWindow>(window);
}

std::vector<std::string> open_window_labels(const WindowRegistry& windows) {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows) {
    if (!window.expired()) labels.push_back(label);
  }
  return labels;
}

void reinstall_page_scripts(const WindowRegistry& windows) {
  for (const auto& [label, weak] : windows)
    if (auto window = open_window(windows, label)) window->install_page_script();
}

GtkWindow* gtk_window_of(const WindowRegistry& windows, std::string_view label) {
  auto w = open_window(windows, label);
  return w ? w->gtk_window() : nullptr;
}

WebKitWebView* web_view_of(const WindowRegistry& windows, std::string_view label) {
  auto w = open_window(windows, label);
  return w ? w->web_view() : nullptr;
}

}  // namespace shell::gtk::detail
