/*
 * Hosts one WebView2 web view inside a Win32 top-level window and carries the traffic between the
 * page, the window and the backend host. build creates the window and keeps the address,
 * attach_engine asks the environment for a controller, and start_webview wires the engine's
 * events, serves the program's own pages, installs the page script and replays what was queued
 * before the web view existed. Page messages pass origin and secret checks in receive before going
 * to the host; answers are posted back and sent only while the document keeps its origin. Window
 * messages reach handle through procedure, and WM_DESTROY clears hwnd_, after which commands
 * report the window destroyed.
 */
#include "webview2_window.hpp"

#include <shlwapi.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "com_callback.hpp"
#include "page_bridge.hpp"
#include "popup_menu.hpp"
#include "shell/assets.hpp"
#include "shell/boundary_guard.hpp"
#include "shell/crash_page.hpp"
#include "shell/log.hpp"
#include "shell/page_api.hpp"
#include "shell/pipeline.hpp"
#include "shell/url.hpp"
#include "shell/webview2/frame_edges.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

constexpr std::string_view kLogTarget = "shell::webview2";
// Events wait for a connected document, bounded by their bytes: a busy page
// may leave a burst of thousands waiting (each a link a user opened), and
// none may be lost, while a page that never connects must not let them grow
// without end. The oldest go first beyond the bound.
constexpr std::size_t kMaxQueuedEventBytes = 64 * 1024 * 1024;
// A page process that ends again within this time after a reload gets the
// crash page.
constexpr std::chrono::seconds kRepeatedFailure{30};

// Reads the primary screen's horizontal DPI through the screen's device context and divides by 96,
// so 144 DPI gives 1.5; with no context it assumes 96, and a DPI of zero or less gives 1.0.
double system_scale() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// Logical to physical pixels, rounded to the nearest whole pixel: 800 at scale 1.25 is 1000, and
// 101 at 1.25 is 126.25, which becomes 126.
LONG pixels(double logical, double scale) { return static_cast<LONG>(std::lround(logical * scale)); }

}  // namespace

// Registers the class every window of this kind shares; finding it already registered counts as
// success, so it may run once per window. CS_DBLCLKS lets the window receive double-click
// messages.
Status WebView2Window::register_class() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  type.lpfnWndProc = shell::guarded<&WebView2Window::procedure>;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // By Win32 convention a system colour index plus one stands in for that colour's brush.
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kClassName;
  if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("Failed to register the window class: " + last_windows_error_text());
  return {};
}

// Finds a window of this class by label among the top-level windows of the calling thread only;
// windows of other threads are never found, and the first match stops the enumeration.
WebView2Window* WebView2Window::on_this_thread(const std::string& label) {
  struct Search {
    const std::string& label;
    WebView2Window* found = nullptr;
  } search{label};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(data);
        // Zero-filled, so a window whose class name cannot be read compares as empty and is
        // skipped.
        wchar_t type[64] = {};
        GetClassNameW(window, type, 64);
        if (std::wstring_view(type) != kClassName) return TRUE;
        // The object pointer is zero before WM_NCCREATE and after teardown, so such windows are
        // passed over.
        auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self || self->label_ != wanted.label) return TRUE;
        wanted.found = self;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Only stores its collaborators: no window exists until build, and no web view until
// attach_engine's controller arrives.
WebView2Window::WebView2Window(BackendHost& host, PostTask post, std::string secret, std::shared_ptr<Engine> engine)
    : host_(host), post_(std::move(post)), secret_(std::move(secret)), engine_(std::move(engine)) {}

// The same teardown as WM_DESTROY, for an object that dies while its window still exists. Clearing
// the pointer before DestroyWindow sends the closing messages to DefWindowProc through procedure
// rather than into this object, so in this path handle's WM_DESTROY case does not run and
// window_destroyed is not called.
WebView2Window::~WebView2Window() {
  if (downloads_) downloads_->abandon();
  if (controller_) controller_->Close();
  webview_.Reset();
  controller_.Reset();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// Sizes and limits from the definition are converted to physical pixels at the system scale. The
// web view is not made here: the address waits in pending_url_ until start_webview navigates to
// it.
Status WebView2Window::build(const WindowDefinition& def, const std::string& url) {
  label_ = def.label;
  decorated_ = def.decorations;
  frameless_ = !def.decorations;
  resizable_ = def.resizable;
  devtools_ = def.devtools.value_or(false);
  scale_ = system_scale();
  // A missing minimum side becomes 0 and a missing maximum side 32767; max_width 1200 with no
  // max_height at scale 1.5 gives a limit of 1800 by 32767.
  if (def.min_width || def.min_height)
    min_size_ = SIZE{pixels(def.min_width.value_or(0), scale_), pixels(def.min_height.value_or(0), scale_)};
  if (def.max_width || def.max_height)
    max_size_ = SIZE{def.max_width ? pixels(*def.max_width, scale_) : LONG{32767},
                     def.max_height ? pixels(*def.max_height, scale_) : LONG{32767}};
  const auto& ctx = host_.context();
  // Extra scripts follow the page API, each after a newline; with the page API off page_api_ stays
  // empty and reinstall_page_script installs nothing.
  if (ctx.security.page_api_enabled) {
    page_api_ = page_api::script();
    for (auto extra : ctx.page_api_scripts) {
      page_api_ += "\n";
      page_api_ += extra;
    }
  }

  // WS_CLIPCHILDREN keeps the parent's painting off the web view's child window; a fixed-size
  // window loses both the sizing frame and the maximise box.
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!def.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!def.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!def.minimizable) style &= ~WS_MINIMIZEBOX;
  DWORD ex_style = 0;
  if (def.always_on_top) ex_style |= WS_EX_TOPMOST;
  // A tool window gets no taskbar button.
  if (def.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  // The definition gives the size of the page's area; a frame adds to it.
  RECT frame{0, 0, pixels(def.width, scale_), pixels(def.height, scale_)};
  // At scale 1 a requested 800 by 600 grows by the borders and caption, so the page still gets 800
  // by 600; frameless windows skip this because WM_NCCALCSIZE gives them the whole window.
  if (!frameless_) AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  // A position needs both x and y; with one missing, centring or the system default applies.
  // Centring uses the primary monitor's work area: a work area from 0 to 1920 and a width of 1000
  // give x = 460. If the monitor query fails, the default position stays.
  if (def.x && def.y) {
    x = pixels(*def.x, scale_);
    y = pixels(*def.y, scale_);
  } else if (def.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      x = work.left + (work.right - work.left - width) / 2;
      y = work.top + (work.bottom - work.top - height) / 2;
    }
  }
  // An empty title falls back to the product name.
  const std::wstring title = to_wide(def.title.empty() ? ctx.identity.product_name : def.title);
  // `this` travels as the creation parameter; procedure stores it at WM_NCCREATE, so hwnd_ is
  // already set while CreateWindowExW runs.
  hwnd_ = CreateWindowExW(ex_style, kClassName, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (!hwnd_) return fail("Failed to create window " + label_ + ": " + last_windows_error_text());
  // The frameless frame: WM_NCCALCSIZE takes the whole window as client area.
  if (frameless_) SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  // url() answers at once, while pending_url_ keeps the address for the single navigation
  // start_webview makes.
  set_url(url);
  pending_url_ = url;
  // A failure to go full screen is only logged; the window still opens.
  if (def.fullscreen)
    if (auto s = set_fullscreen(true); !s) log::warn(kLogTarget, "window {} opens in its frame: {}", label_, s.error());
  // Full screen wins over maximised: maximising would leave it.
  const bool maximized = def.maximized && !fullscreen();
  // Without focus the window appears without being activated. A hidden window only remembers
  // maximisation, which show applies the first time.
  if (def.visible)
    ShowWindow(hwnd_, maximized ? SW_SHOWMAXIMIZED : (def.focus ? SW_SHOW : SW_SHOWNOACTIVATE));
  else
    show_maximized_ = maximized;  // a hidden window maximizes when first shown
  return {};
}

// Called with the environment, or its failure, for this window. Controller creation finishes
// asynchronously, and the handler holds only a weak pointer: when the window or its HWND is gone
// by then, the new controller is closed rather than attached.
void WebView2Window::attach_engine(Result<ComPtr<ICoreWebView2Environment>> environment) {
  if (!hwnd_) return;
  if (!environment) {
    log::error(kLogTarget, "window {} has no web view: {}", label_, environment.error());
    return;
  }
  // Kept for serve, which builds responses with it, and for restart_engine, which hands it back
  // when the engine ends.
  environment_ = *environment;
  auto created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        auto self = weak.lock();
        if (!self || !self->hwnd_) {
          if (controller) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          log::error(kLogTarget, "window {} has no web view: {}", self->label_,
                     hresult_text(FAILED(result) ? result : E_POINTER));
          return S_OK;
        }
        if (auto s = self->start_webview(controller); !s)
          log::error(kLogTarget, "window {} has no web view: {}", self->label_, s.error());
        return S_OK;
      });
  const HRESULT started = (*environment)->CreateCoreWebView2Controller(hwnd_, created.Get());
  if (FAILED(started)) log::error(kLogTarget, "window {} has no web view: {}", label_, hresult_text(started));
}

// Each handler is registered before the web view is shown or navigated, so the first document and
// its messages are seen; a failed registration returns early, leaving it neither shown nor
// navigated. Handlers hold weak pointers only, and the same token variable receives each
// registration.
Status WebView2Window::start_webview(ICoreWebView2Controller* controller) {
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) return fail("the controller has no web view");
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
    // Web messages are what receive listens to; the developer tools follow the window's
    // definition.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(devtools_ ? TRUE : FALSE);
  }
  std::weak_ptr<WebView2Window> weak = weak_from_this();
  EventRegistrationToken token{};
  HRESULT result = webview_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto self = weak.lock();
            return self && args ? self->receive(args) : S_OK;
          })
          .Get(),
      &token);
  if (FAILED(result)) return fail("Failed to listen to page messages: " + hresult_text(result));
  result =
      webview_->add_SourceChanged(callback<ICoreWebView2SourceChangedEventHandler>(
                                      IID_ICoreWebView2SourceChangedEventHandler,
                                      [weak](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
                                        auto self = weak.lock();
                                        if (!self || !sender) return S_OK;
                                        CoTaskText source;
                                        if (SUCCEEDED(sender->get_Source(source.out())))
                                          self->set_url(to_utf8(source.get()));
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);
  if (FAILED(result)) return fail("Failed to follow the page's address: " + hresult_text(result));
  // A new document connects anew; its events wait until it has.
  result = webview_->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            auto self = weak.lock();
            if (!self) return S_OK;
            // Back or Forward from a server page to a loading page is cancelled; any other start
            // clears ready_origin_, so events queue until the new document sends its ready
            // message.
            if (args && self->returns_to_own_pages(args)) {
              args->put_Cancel(TRUE);
              return S_OK;
            }
            self->ready_origin_.clear();
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(result)) return fail("Failed to follow navigations: " + hresult_text(result));
  result = webview_->add_NavigationCompleted(
      callback<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            // Reported on every completed navigation; the arguments, and with them success or
            // failure, are not read.
            if (auto self = weak.lock()) self->host_.window_event(self->label_, WindowEvent::Kind::page_loaded);
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(result)) return fail("Failed to follow page loads: " + hresult_text(result));
  // No page opens a window of its own (window.open answers null), as on
  // Linux: the engine's popup would be a browser window outside the program.
  result = webview_->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            if (args) args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(result)) return fail("Failed to decide on new windows: " + hresult_text(result));
  result =
      webview_->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                      IID_ICoreWebView2ProcessFailedEventHandler,
                                      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                        auto self = weak.lock();
                                        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                        if (self && args && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                                          self->process_failed(kind);
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);
  if (FAILED(result)) return fail("Failed to follow the page's process: " + hresult_text(result));
  // Downloads are set up only when a folder is configured; if attaching fails the window works
  // without saving downloads.
  if (download_folder_) {
    downloads_ = std::make_shared<Downloads>(download_folder_);
    if (auto taken = downloads_->attach(webview_.Get()); !taken)
      log::warn(kLogTarget, "window {} saves no downloads: {}", label_, taken.error());
  }
  // The app-content address: the program's own pages, served from its assets.
  const std::wstring app_content = to_wide(std::string(kAppContentOrigin) + "/*");
  // The filter limits WebResourceRequested to the app-content origin, so every other request
  // reaches the network without passing through serve.
  result = webview_->AddWebResourceRequestedFilter(app_content.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (SUCCEEDED(result))
    result = webview_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              auto self = weak.lock();
              return self && args ? self->serve(args) : S_OK;
            })
            .Get(),
        &token);
  if (FAILED(result)) return fail("Failed to serve the program's pages: " + hresult_text(result));
  // Installed before the first navigation so the script runs in the first document too.
  reinstall_page_script();
  fit_webview();
  controller_->put_IsVisible(TRUE);
  // Scripts eval queued run in their order with results ignored; the queue is emptied first, so
  // eval, now seeing a web view, runs rather than queues.
  for (auto& script : std::exchange(pending_scripts_, {})) (void)eval(script);
  // The waiting address is taken once, and its navigation's status is what start_webview returns.
  if (!pending_url_.empty()) {
    const auto address = std::exchange(pending_url_, {});
    return navigate(address);
  }
  return {};
}

// Replaces the document-creation script: the earlier one is removed by its id, then a new one is
// built from the secret, the page API and the host's current admitted origins. The id arrives
// later through the completion handler; only documents created afterwards run the new script.
void WebView2Window::reinstall_page_script() {
  if (!webview_ || page_api_.empty()) return;
  if (script_id_) webview_->RemoveScriptToExecuteOnDocumentCreated(script_id_->c_str());
  script_id_.reset();
  const std::wstring script = to_wide(bridge::injected_script(secret_, page_api_, host_.admitted_origins()));
  const HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [weak = weak_from_this()](HRESULT added, LPCWSTR id) -> HRESULT {
                            auto self = weak.lock();
                            if (!self) return S_OK;
                            if (SUCCEEDED(added) && id)
                              self->script_id_ = id;
                            else
                              log::error(kLogTarget, "window {} got no page script: {}", self->label_,
                                         hresult_text(FAILED(added) ? added : E_POINTER));
                            return S_OK;
                          })
                          .Get());
  if (FAILED(result)) log::error(kLogTarget, "window {} got no page script: {}", label_, hresult_text(result));
}

// url_ is guarded by url_mutex_; url returns a copy, so no caller holds the lock.
void WebView2Window::set_url(std::string url) {
  std::lock_guard lock(url_mutex_);
  url_ = std::move(url);
}

std::string WebView2Window::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

// Judged against the host's admitted origins as they are at each call.
bool WebView2Window::admitted(std::string_view page_url) const {
  return page_admitted(page_url, host_.admitted_origins());
}

HRESULT WebView2Window::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The sender's own address, and the window's when it arrives: both must
  // be admitted and of one origin. Another page gets no answer at all.
  CoTaskText source;
  // The sender's address comes from the engine, not from the message text, so the page cannot
  // claim another one.
  if (FAILED(args->get_Source(source.out()))) return S_OK;
  const std::string page_url = to_utf8(source.get());
  std::string shown = url();
  // The engine's live address is preferred; the cached url_ serves when there is no web view or
  // the query fails. A message from origin A while the window shows origin B is dropped without an
  // answer.
  if (webview_) {
    CoTaskText current;
    if (SUCCEEDED(webview_->get_Source(current.out()))) shown = to_utf8(current.get());
  }
  const auto origin = url_origin(page_url);
  if (!origin || !admitted(page_url) || url_origin(shown) != origin) {
    log::warn(kLogTarget, "refused a page message in window {} from another page", label_);
    return S_OK;
  }
  CoTaskText text;
  if (FAILED(args->TryGetWebMessageAsString(text.out()))) {
    log::warn(kLogTarget, "refused a page message in window {}", label_);
    return S_OK;
  }
  const std::wstring_view wide = text.get();
  // The bound is compared with the count of UTF-16 units, before any conversion, so an oversized
  // message is never copied.
  if (wide.size() > bridge::kMaxMessageBytes) {
    log::warn(kLogTarget, "refused a page message in window {}: page message is too large", label_);
    return S_OK;
  }
  const std::string utf8 = to_utf8(wide);
  auto message = bridge::read_page_message(utf8, secret_);
  if (!message) {
    log::warn(kLogTarget, "refused a page message in window {}: {}", label_, message.error());
    // A refused message that still names a call id gets a Refused answer so that call does not
    // wait forever; one without an id gets nothing.
    if (auto id = bridge::claimed_call_id(utf8)) post_json(*origin, bridge::answer_json(*id, fail("Refused")));
    return S_OK;
  }
  if (message->kind == bridge::PageMessage::Kind::ready) {
    // The document has connected: its origin becomes the target for events, and whatever waited
    // goes out now.
    ready_origin_ = *origin;
    flush_events();
    return S_OK;
  }
  const auto id = message->call.id;
  // The answer is turned into JSON when the resolver is called and sent through post; the posted
  // task checks that the window still exists, and post_json drops it if the document's origin has
  // changed since.
  InvokeResolver resolver([weak = weak_from_this(), post = post_, origin = *origin, id](InvokeResolver::Answer answer) {
    post([weak, origin, json = bridge::answer_json(id, answer)] {
      if (auto self = weak.lock()) self->post_json(origin, json);
    });
  });
  host_.page_request(PageRequest{label_, label_, page_url, std::move(message->call.command),
                                 std::move(message->call.body), std::move(resolver)});
  return S_OK;
}

// Answers requests for the app-content origin from the host's assets. A host error gives 500 with
// the error text, an unknown asset or an address outside app-content gives 404 with no body, and a
// found asset gives 200 with its MIME type and any Content-Security-Policy; every answer carries
// no-store.
HRESULT WebView2Window::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskText uri;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.out()))) return S_OK;
  const auto path = app_content_path(to_utf8(uri.get()));
  // An address app_content_path rejects counts as not found without asking the host.
  Result<std::optional<ServedAsset>> asset = path ? host_.serve_asset(*path) : std::optional<ServedAsset>{};
  int status = 200;
  std::wstring reason = L"OK";
  std::string headers = "Cache-Control: no-store\r\n";
  std::vector<std::uint8_t> body;
  if (!asset) {
    status = 500;
    reason = L"Internal Server Error";
    headers += "Content-Type: text/plain; charset=utf-8\r\n";
    body.assign(asset.error().text().begin(), asset.error().text().end());
  } else if (!*asset) {
    status = 404;
    reason = L"Not Found";
    headers += "Content-Type: text/plain; charset=utf-8\r\n";
  } else {
    headers += "Content-Type: " + (*asset)->mime_type + "\r\n";
    if ((*asset)->csp) headers += "Content-Security-Policy: " + *(*asset)->csp + "\r\n";
    body = std::move((*asset)->bytes);
  }
  ComPtr<IStream> stream;
  // SHCreateMemStream copies the bytes into the stream, so body may go out of scope after this.
  stream.Attach(SHCreateMemStream(body.data(), static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!stream || !environment_ ||
      FAILED(environment_->CreateWebResourceResponse(stream.Get(), status, reason.c_str(), to_wide(headers).c_str(),
                                                     &response)) ||
      !response) {
    // On failure the request is left without a response and only logged.
    log::error(kLogTarget, "window {} could not answer a request for {}", label_, to_utf8(uri.get()));
    return S_OK;
  }
  args->put_Response(response.Get());
  return S_OK;
}

// Main thread: `json` to the top document, while it is of `origin` (a
// navigation since drops it).
void WebView2Window::post_json(const std::string& origin, const std::string& json) {
  // Nothing is sent once the window or the web view is gone.
  if (!webview_ || !hwnd_) return;
  CoTaskText current;
  // Compared with the live address at the moment of sending, not with the one the request or event
  // began under.
  if (FAILED(webview_->get_Source(current.out())) || url_origin(to_utf8(current.get())) != origin) return;
  webview_->PostWebMessageAsJson(to_wide(json).c_str());
}

void WebView2Window::flush_events() {
  // Sends only to a connected document whose address is admitted; otherwise events keep waiting.
  if (ready_origin_.empty() || !admitted(url())) return;
  queued_event_bytes_ = 0;
  // The queue and its byte count are cleared before sending; an event post_json drops is not kept.
  for (auto& event : std::exchange(queued_events_, {})) post_json(ready_origin_, event);
}

// Back and Forward never lead from the server's pages to the program's own
// loading pages (which would start the server anew); among the program's own
// pages they go as usual.
bool WebView2Window::returns_to_own_pages(ICoreWebView2NavigationStartingEventArgs* args) const {
  // Without the Args3 interface the kind of navigation is unknown, and the navigation goes ahead.
  ComPtr<ICoreWebView2NavigationStartingEventArgs3> detailed;
  COREWEBVIEW2_NAVIGATION_KIND kind{};
  if (FAILED(args->QueryInterface(IID_ICoreWebView2NavigationStartingEventArgs3,
                                  reinterpret_cast<void**>(detailed.GetAddressOf()))) ||
      !detailed || FAILED(detailed->get_NavigationKind(&kind)) || kind != COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD)
    return false;
  CoTaskText target;
  if (FAILED(args->get_Uri(target.out()))) return false;
  // Cancels only when the target is an app-content page and the current page is not: Back from a
  // server page to a loading page is stopped, Back between two app-content pages is not.
  return app_content_path(to_utf8(target.get())).has_value() && !app_content_path(url()).has_value();
}

// The page's process ended: the window would stay blank. Load the page that
// was shown again; when it ends again soon after, show the crash page
// instead of looping.
void WebView2Window::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Only the ended page process leads to a reload or the crash page; the engine's own end is
  // restarted from a posted task, and an unresponsive page is just logged.
  if (!webview_ || !hwnd_) return;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Not from inside the engine's own event: the restart closes it.
      post_([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->hwnd_) self->restart_engine();
      });
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      log::warn(kLogTarget, "The web content of window {} does not respond", label_);
      return;
    default:
      return;  // a frame's or a helper's process: the engine carries on
  }
  // The page's connection ended with its process, so events queue until a reloaded document sends
  // ready.
  ready_origin_.clear();
  const auto now = std::chrono::steady_clock::now();
  // Every failure renews the stamp, including ones that show the crash page: crashes at 0 s and 45
  // s both reload, while crashes at 0 s and 20 s show the crash page at 20 s.
  const bool again = last_failure_ && now - *last_failure_ < kRepeatedFailure;
  last_failure_ = now;
  if (!again) {
    CoTaskText source;
    // Kept so the crash page can name the page the second time round.
    reload_url_ = SUCCEEDED(webview_->get_Source(source.out())) ? to_utf8(source.get()) : url();
    // Where the page was, without what its address carries.
    log::warn(kLogTarget, "The web content of window {} crashed; loading {} again", label_,
              reload_url_.substr(0, reload_url_.find_first_of("?#")));
    // With no address known the engine reloads whatever it has.
    const HRESULT result = reload_url_.empty() ? webview_->Reload() : webview_->Navigate(to_wide(reload_url_).c_str());
    if (FAILED(result))
      log::error(kLogTarget, "window {} could not load its page again: {}", label_, hresult_text(result));
    return;
  }
  log::error(kLogTarget, "The web content of window {} crashed again; showing the error page", label_);
  webview_->NavigateToString(to_wide(crash_page_html(reload_url_)).c_str());
}

// The web view itself went with the engine's main process: start a new
// engine and show the page again. When the engine ends again soon after,
// the window stays empty rather than start engines in a loop.
void WebView2Window::restart_engine() {
  // The same thirty-second rule as for page processes: an engine that ends again within it leaves
  // the window empty instead of being started again.
  const auto now = std::chrono::steady_clock::now();
  if (last_engine_exit_ && now - *last_engine_exit_ < kRepeatedFailure) {
    log::error(kLogTarget, "The web engine of window {} ended again; the window stays empty", label_);
    return;
  }
  last_engine_exit_ = now;
  // Taken before the reset below, to be navigated to once the new web view is up.
  const std::string address = url();
  log::warn(kLogTarget, "The web engine of window {} ended; starting it again", label_);
  if (downloads_) downloads_->abandon();
  downloads_.reset();
  if (controller_) controller_->Close();
  // The ended environment is handed to renew, so the engine knows which one to replace, while
  // serve no longer finds it.
  auto ended = std::exchange(environment_, nullptr);
  controller_.Reset();
  webview_.Reset();
  // Without a web view the old script id means nothing; the ready origin is cleared so events wait
  // for the new document.
  script_id_.reset();
  ready_origin_.clear();
  pending_url_ = address;
  engine_->renew(ended.Get(), [weak = weak_from_this()](auto environment) {
    if (auto self = weak.lock()) self->attach_engine(std::move(environment));
  });
}

// Entering saves the placement and style, swaps the overlapped frame for WS_POPUP and covers the
// monitor's full rectangle, taskbar included. Leaving restores the style first, then the saved
// placement.
Status WebView2Window::set_fullscreen(bool on) {
  if (auto s = alive(); !s) return s;
  if (on == fullscreen()) return {};
  if (on) {
    BeforeFullscreen before{};
    before.placement.length = sizeof before.placement;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowPlacement(hwnd_, &before.placement) ||
        !GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor))
      return fail("Failed to make window " + label_ + " full screen: " + last_windows_error_text());
    before.style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    before_fullscreen_ = before;
    // A maximised window is first brought back, so the monitor's size holds.
    if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, (before.style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    // The saved state is consumed, so a later entry saves afresh.
    const auto before = *std::exchange(before_fullscreen_, std::nullopt);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, before.style);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    WINDOWPLACEMENT placement = before.placement;
    if (!IsWindowVisible(hwnd_)) placement.showCmd = SW_HIDE;  // leaving full screen shows nothing
    SetWindowPlacement(hwnd_, &placement);
  }
  fit_webview();
  return {};
}

// Returns the object only for a window of this class owned by the calling thread; any other
// window, or one whose pointer has been cleared, gives null.
WebView2Window* WebView2Window::of(HWND hwnd) {
  wchar_t type[64] = {};
  if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId() || !GetClassNameW(hwnd, type, 64) ||
      std::wstring_view(type) != kClassName)
    return nullptr;
  return reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// While full screen this is the placement saved before entering, so a caller storing the window's
// geometry gets the framed one.
std::optional<WINDOWPLACEMENT> WebView2Window::normal_placement() const {
  if (before_fullscreen_) return before_fullscreen_->placement;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!hwnd_ || !GetWindowPlacement(hwnd_, &placement)) return std::nullopt;
  return placement;
}

// hwnd_ becomes null in WM_DESTROY, so every command after destruction gets this error.
Status WebView2Window::alive() const {
  if (!hwnd_) return fail("window " + label_ + " has been destroyed");
  return {};
}

Status WebView2Window::with_window(int show_command) {
  if (auto s = alive(); !s) return s;
  ShowWindow(hwnd_, show_command);
  return {};
}

// Only the first show of a window built hidden and maximised shows it maximised; the flag is
// cleared on the way.
Status WebView2Window::show() {
  return with_window(std::exchange(show_maximized_, false) ? SW_SHOWMAXIMIZED : SW_SHOW);
}
Status WebView2Window::unminimize() {
  if (auto s = alive(); !s) return s;
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}
// A minimised window is restored before being brought forward.
Status WebView2Window::set_focus() {
  if (auto s = alive(); !s) return s;
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
  return {};
}
Status WebView2Window::minimize() { return with_window(SW_MINIMIZE); }
Status WebView2Window::maximize() { return with_window(SW_MAXIMIZE); }
Status WebView2Window::unmaximize() {
  if (auto s = alive(); !s) return s;
  if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}
Result<bool> WebView2Window::is_maximized() {
  if (auto s = alive(); !s) return fail(s.error());
  return IsZoomed(hwnd_) != FALSE;
}
Status WebView2Window::start_dragging() {
  if (auto s = alive(); !s) return s;
  // Posted, not sent: the move loop the caption starts runs after this
  // command has answered.
  ReleaseCapture();
  // HTCAPTION makes the default handling of this message start the system's move loop.
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return {};
}
Status WebView2Window::set_decorations(bool on) {
  if (auto s = alive(); !s) return s;
  decorated_ = on;
  apply_frame();
  return {};
}
// The system's own title bar serves as the strip: title, drag to move,
// minimise and close (WM_CLOSE, the close-request path).
Status WebView2Window::set_title_strip(bool shown) {
  if (auto s = alive(); !s) return s;
  title_strip_ = shown;
  apply_frame();
  return {};
}
// A frame exists when decorations or the title strip ask for one; decorations off with the strip
// on still gives a frame. Only a change between framed and frameless recalculates the frame and
// refits the web view.
void WebView2Window::apply_frame() {
  const bool frameless = !decorated_ && !title_strip_;
  if (frameless == frameless_) return;
  frameless_ = frameless;
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  fit_webview();
}
Status WebView2Window::navigate(const std::string& url) {
  if (auto s = alive(); !s) return s;
  // Before the web view exists only the latest address is kept; an earlier one waiting is
  // replaced.
  if (!webview_) {
    pending_url_ = url;
    return {};
  }
  const HRESULT result = webview_->Navigate(to_wide(url).c_str());
  if (FAILED(result)) return fail("Failed to open " + url + ": " + hresult_text(result));
  return {};
}
Status WebView2Window::eval(const std::string& script) {
  if (auto s = alive(); !s) return s;
  // Before the web view exists every script is kept, in order, for start_webview to run.
  if (!webview_) {
    pending_scripts_.push_back(script);
    return {};
  }
  const HRESULT result = webview_->ExecuteScript(to_wide(script).c_str(), nullptr);
  if (FAILED(result)) return fail("Failed to run a script: " + hresult_text(result));
  return {};
}
Status WebView2Window::deliver_event(const std::string& event, const nlohmann::ordered_json& payload) {
  if (auto s = alive(); !s) return s;
  queued_events_.push_back(bridge::event_json(event, payload));
  queued_event_bytes_ += queued_events_.back().size();
  // The newest stays even when it alone is beyond the bound.
  std::size_t dropped = 0;
  // With 60 MiB waiting, a 10 MiB event makes 70 MiB, above the 64 MiB bound, so the oldest go
  // until the total fits or one event is left.
  while (queued_event_bytes_ > kMaxQueuedEventBytes && queued_events_.size() > 1) {
    queued_event_bytes_ -= queued_events_.front().size();
    queued_events_.pop_front();
    ++dropped;
  }
  if (dropped > 0) log::warn(kLogTarget, "dropped {} waiting events of window {} its page never took", dropped, label_);
  flush_events();
  return {};
}

// All values are physical pixels. The web view's bounds fall back to the client area while there
// is no controller; decorated follows frameless_, while resizable, minimizable and maximizable are
// read from the style bits.
Result<WindowFacts> WebView2Window::facts() {
  if (auto s = alive(); !s) return fail(s.error());
  WindowFacts facts;
  facts.scale_factor = scale_;
  RECT outer{}, client{};
  GetWindowRect(hwnd_, &outer);
  GetClientRect(hwnd_, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  facts.outer_position = {outer.left, outer.top};
  facts.outer_size = {static_cast<std::uint32_t>(outer.right - outer.left),
                      static_cast<std::uint32_t>(outer.bottom - outer.top)};
  facts.inner_position = {origin.x, origin.y};
  facts.inner_size = {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
  RECT bounds = client;
  if (controller_) controller_->get_Bounds(&bounds);
  facts.webview_position = {bounds.left, bounds.top};
  facts.webview_size = {static_cast<std::uint32_t>(bounds.right - bounds.left),
                        static_cast<std::uint32_t>(bounds.bottom - bounds.top)};
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  facts.minimized = IsIconic(hwnd_) != FALSE;
  facts.maximized = IsZoomed(hwnd_) != FALSE;
  facts.fullscreen = fullscreen();
  facts.focused = GetForegroundWindow() == hwnd_;
  facts.decorated = !frameless_;
  facts.resizable = (style & WS_THICKFRAME) != 0;
  facts.maximizable = (style & WS_MAXIMIZEBOX) != 0;
  facts.minimizable = (style & WS_MINIMIZEBOX) != 0;
  facts.visible = IsWindowVisible(hwnd_) != FALSE;
  facts.enabled = IsWindowEnabled(hwnd_) != FALSE;
  facts.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  // Sized one past the reported length for the terminator, then cut to the count actually copied.
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  facts.title = to_utf8(title);
  return facts;
}

Status WebView2Window::hide() { return with_window(SW_HIDE); }
Status WebView2Window::set_title(const std::string& title) {
  if (auto s = alive(); !s) return s;
  if (!SetWindowTextW(hwnd_, to_wide(title).c_str()))
    return fail("Failed to set the title: " + last_windows_error_text());
  return {};
}
// Opens the developer tools window; it needs a web view and the tools turned on in the window's
// definition.
Status WebView2Window::toggle_devtools() {
  if (auto s = alive(); !s) return s;
  if (!webview_) return fail("window " + label_ + " has no web view yet");
  if (!devtools_) return fail("The developer tools are turned off for window " + label_);
  const HRESULT result = webview_->OpenDevToolsWindow();
  if (FAILED(result)) return fail("Failed to open the developer tools: " + hresult_text(result));
  return {};
}
// Shown once the command has answered (the menu runs a loop of its own
// until it closes); `at` is a point of the web view.
// The system's menu bar under the title. A window without a frame has no
// room for it: it shows once the window has one (decorations, title strip).
Status WebView2Window::set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen) {
  if (auto s = alive(); !s) return s;
  // No entries leaves the bar without a menu, so SetMenu removes any menu bar.
  MenuBar bar;
  if (menu) {
    auto made = make_menu_bar(*menu);
    if (!made) return fail(made.error());
    bar = std::move(*made);
  }
  // If the new bar cannot be set it is destroyed and the old one stays with its handler.
  if (!SetMenu(hwnd_, bar.menu)) {
    const auto error = last_windows_error_text();
    if (bar.menu) DestroyMenu(bar.menu);
    return fail("Failed to show the menu bar of window " + label_ + ": " + error);
  }
  if (menu_bar_.menu) DestroyMenu(menu_bar_.menu);  // no longer the window's
  menu_bar_ = std::move(bar);
  menu_chosen_ = std::move(chosen);
  // A menu bar changes the client area, so the web view's bounds are recalculated.
  fit_webview();
  return {};
}

// `at` is offset by the web view's position in the client area, then turned to screen coordinates:
// bounds starting at x 6 and `at` at x 100 give client x 106.
Status WebView2Window::popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at,
                                  MenuChosen chosen) {
  if (auto s = alive(); !s) return s;
  std::optional<POINT> where;
  if (at) {
    RECT bounds{};
    if (controller_) controller_->get_Bounds(&bounds);
    POINT point{bounds.left + at->x, bounds.top + at->y};
    ClientToScreen(hwnd_, &point);
    where = point;
  }
  // The menu and the handler are copied into the posted task; if the window is gone by then
  // nothing is shown.
  post_([weak = weak_from_this(), menu, where, chosen = std::move(chosen)] {
    auto self = weak.lock();
    if (self && self->hwnd_) show_popup_menu(self->hwnd_, menu, where, chosen);
  });
  return {};
}
// Marks the destruction as requested here, so WM_DESTROY does not report it back to the host.
void WebView2Window::destroy() {
  if (!hwnd_) return;
  core_destroy_ = true;
  DestroyWindow(hwnd_);
}

// The system's frame width plus padding, never less than 4 logical pixels: at scale 1.5 at least
// 6.
int WebView2Window::resize_border() const {
  const int metric = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  return std::max(metric, static_cast<int>(std::lround(4 * scale_)));
}

// The web view fills the client area; a frameless resizable window keeps a
// band of its own at the edges, where WM_NCHITTEST offers resizing (the web
// view's child window would take the pointer there otherwise).
void WebView2Window::fit_webview() {
  if (!controller_ || !hwnd_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  // Inset only while frameless, resizable, not maximised and not full screen, matching the cases
  // where WM_NCHITTEST offers edges.
  if (frameless_ && resizable_ && !IsZoomed(hwnd_) && !fullscreen()) {
    const int border = resize_border();
    InflateRect(&bounds, -border, -border);
    // A window narrower than two borders gets an empty rectangle instead of an inverted one: a
    // 10-pixel client with an 8-pixel border gives left 8, right 2, clamped to 8.
    if (bounds.right < bounds.left) bounds.right = bounds.left;
    if (bounds.bottom < bounds.top) bounds.bottom = bounds.top;
  }
  controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WebView2Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages before WM_NCCREATE find no object and go to DefWindowProc.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<WebView2Window*>(create->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  // An exception from handle is logged and the message gets default handling, so none leaves the
  // window procedure.
  try {
    return self->handle(message, wparam, lparam);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "window message {} failed: {}", message, e.what());
  } catch (...) {
    log::error(kLogTarget, "window message {} failed", message);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WebView2Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // A nonzero wparam means rgrc holds the proposed rectangles; returning 0 with rgrc[0] left
      // as the window rectangle makes the whole window client area.
      if (frameless_ && wparam) {
        // No frame: the client area is the whole window. A maximized window
        // reaches past the monitor by its frame, which is taken off again.
        if (IsZoomed(hwnd_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          const int x = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
          const int y = GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
          InflateRect(&params->rgrc[0], -x, -y);
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (frameless_) {
        // Where no edges are offered the whole window counts as client, so the page receives the
        // pointer everywhere.
        if (!resizable_ || IsZoomed(hwnd_) || fullscreen()) return HTCLIENT;
        RECT window{};
        GetWindowRect(hwnd_, &window);
        const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // Both the window rectangle and the point are in screen coordinates; a point away from the
        // edges is client area.
        const LRESULT hit = edge_at(window, point, resize_border());
        return hit == HTNOWHERE ? HTCLIENT : hit;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // The limits are of the page's area; a frame adds to them.
      auto window_size = [this](SIZE client) {
        RECT r{0, 0, client.cx, client.cy};
        if (!frameless_)
          AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
        return POINT{r.right - r.left, r.bottom - r.top};
      };
      // Each limit is turned into a window size with the current styles, so the page's area keeps
      // the limit whether or not a frame is shown.
      if (min_size_) info->ptMinTrackSize = window_size(*min_size_);
      if (max_size_) info->ptMaxTrackSize = window_size(*max_size_);
      return 0;
    }
    case WM_SIZE:
      fit_webview();
      // Minimising refits the web view but is not reported as a resize.
      if (wparam != SIZE_MINIMIZED) host_.window_event(label_, WindowEvent::Kind::resized);
      return 0;
    case WM_MOVE:
      // Tells the engine its parent moved.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      host_.window_event(label_, WindowEvent::Kind::moved);
      return 0;
    case WM_ACTIVATE:
      // Only activation is reported; the message still goes on to DefWindowProc.
      if (LOWORD(wparam) != WA_INACTIVE) host_.window_event(label_, WindowEvent::Kind::focused);
      break;
    case WM_CLOSE:
      // Closing is left to the host: returning 0 skips DefWindowProc, which would destroy the
      // window.
      host_.close_requested(label_);
      return 0;
    case WM_COMMAND:
      // From the menu bar: the command is the entry's place plus one.
      if (HIWORD(wparam) == 0 && lparam == 0) {
        const std::size_t command = LOWORD(wparam);
        if (command >= 1 && command <= menu_bar_.ids.size() && menu_chosen_) {
          // Copies: the handler may set another bar.
          auto chosen = menu_chosen_;
          const auto id = menu_bar_.ids[command - 1];
          chosen(id);
        }
        return 0;
      }
      break;
    // Releases the engine objects while the window still exists; once hwnd_ is null, alive fails
    // for every command, and the host hears of it unless destroy started the destruction.
    case WM_DESTROY: {
      if (downloads_) downloads_->abandon();
      if (controller_) controller_->Close();
      webview_.Reset();
      controller_.Reset();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      if (!core_destroy_) host_.window_destroyed(label_);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace shell::webview2
