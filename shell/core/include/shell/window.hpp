#pragma once
// Window handles and window events. A `Window` is a cheap copyable handle;
// all of its requests are thread-safe. On the main thread a request runs at
// once; off the main thread the event loop runs it and the caller waits for
// its result (so call them from the blocking pool there, not from a
// short-task worker). Either way the result is the request's own. close() is
// always queued, also on the main thread, and then runs the close-request
// path: its result says only that the request was queued.
#include <memory>
#include <string>

#include "shell/result.hpp"

namespace shell {

namespace detail {
struct AppCore;
struct WindowSlot;
}  // namespace detail

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowSlot> slot);

  const std::string& label() const;
  std::string url() const;  // current top-level address
  Status show();
  Status unminimize();
  Status set_focus();
  Status minimize();
  Status maximize();
  Status unmaximize();
  Result<bool> is_maximized();
  Status close();
  Status start_dragging();
  Status set_decorations(bool on);
  Status set_title_strip(bool shown);
  Status navigate(std::string url);
  Status eval(std::string script);

  const std::shared_ptr<detail::WindowSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<detail::WindowSlot> slot_;
};

// Window events delivered to the program's handler on the main thread.
struct WindowEvent {
  // page_loaded: the window's web view finished loading a page (any address).
  enum class Kind { close_requested, destroyed, focused, resized, moved, page_loaded };

  explicit WindowEvent(Kind k) : kind(k) {}

  Kind kind;
  void prevent_close() { prevented_ = true; }  // only meaningful for close_requested
  bool close_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

}  // namespace shell
