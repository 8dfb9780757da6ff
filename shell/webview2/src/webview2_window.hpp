#pragma once
// One top-level Win32 window with its one WebView2 controller: the frame
// (or none), the page bridge, and what the core asks of a window.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "downloads.hpp"
#include "engine.hpp"
#include "popup_menu.hpp"

namespace shell::webview2 {

using PostTask = std::function<void(std::function<void()>)>;

class WebView2Window final : public NativeWindow, public std::enable_shared_from_this<WebView2Window> {
 public:
  static constexpr wchar_t kClassName[] = L"KelnirShellWindow";
  // Registers the window class (once per process).
  static Status register_class();

  WebView2Window(BackendHost& host, PostTask post, std::string secret, std::shared_ptr<Engine> engine);
  ~WebView2Window() override;

  // Main thread: the native window, and the engine's controller once the
  // environment is there.
  Status build(const WindowDefinition& definition, const std::string& url);
  void attach_engine(Result<ComPtr<ICoreWebView2Environment>> environment);
  // The admitted origins changed: the script of later documents with them.
  void reinstall_page_script();
  const std::string& label() const { return label_; }
  HWND hwnd() const { return hwnd_; }
  // The open window `label` of the calling thread, if any.
  static WebView2Window* on_this_thread(const std::string& label);
  // Before build: where this window's downloads go.
  void set_download_folder(DownloadFolder folder) { download_folder_ = std::move(folder); }
  bool open() const { return hwnd_ != nullptr; }
  // Full screen: no frame, the whole monitor the window is on; leaving it
  // puts back the frame and placement from before.
  Status set_fullscreen(bool on);
  // The window of `hwnd`, when it is one of ours on this thread.
  static WebView2Window* of(HWND hwnd);
  // The window's placement, or while full screen the one it goes back to.
  std::optional<WINDOWPLACEMENT> normal_placement() const;
  bool fullscreen() const { return before_fullscreen_.has_value(); }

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
  Result<WindowFacts> facts() override;
  Status hide() override;
  Status set_title(const std::string& title) override;
  Status toggle_devtools() override;
  Status popup_menu(const std::vector<MenuEntry>& menu, std::optional<PhysicalPosition> at, MenuChosen chosen) override;
  Status set_menu_bar(std::optional<std::vector<MenuEntry>> menu, MenuChosen chosen) override;
  void destroy() override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Status alive() const;
  Status with_window(int show_command);
  int resize_border() const;
  void fit_webview();
  void apply_frame();
  Status start_webview(ICoreWebView2Controller* controller);
  void set_url(std::string url);
  bool admitted(std::string_view page_url) const;
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void post_json(const std::string& origin, const std::string& json);
  void flush_events();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void restart_engine();
  bool returns_to_own_pages(ICoreWebView2NavigationStartingEventArgs* args) const;

  BackendHost& host_;
  PostTask post_;
  std::string secret_;
  std::shared_ptr<Engine> engine_;  // first member to live, last to go: the COM objects below need its DLL
  std::string label_;
  HWND hwnd_ = nullptr;
  bool frameless_ = false;  // no system frame now
  bool decorated_ = true;   // the frame the definition or the page chose
  bool title_strip_ = false;
  bool resizable_ = true;
  bool devtools_ = false;
  bool show_maximized_ = false;
  struct BeforeFullscreen {
    WINDOWPLACEMENT placement;
    LONG_PTR style;
  };
  std::optional<BeforeFullscreen> before_fullscreen_;
  MenuBar menu_bar_;
  MenuChosen menu_chosen_;
  double scale_ = 1;
  std::optional<SIZE> min_size_, max_size_;  // physical pixels of the client area
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::string page_api_;  // empty: no page object
  std::optional<std::wstring> script_id_;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string pending_url_;  // to open once the web view is there
  std::vector<std::string> pending_scripts_;
  std::deque<std::string> queued_events_;  // until a document connects
  std::size_t queued_event_bytes_ = 0;
  std::string ready_origin_;  // the connected document's origin; empty: none
  bool core_destroy_ = false;
  DownloadFolder download_folder_;
  std::shared_ptr<Downloads> downloads_;
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
  std::optional<std::chrono::steady_clock::time_point> last_engine_exit_;
  std::string reload_url_;
};

}  // namespace shell::webview2
