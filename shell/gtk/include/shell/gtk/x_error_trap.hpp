#pragma once
// Catches the X errors of the requests the program makes while it lives.
// GDK ends the whole program on an X error nobody trapped (a window title
// over the server's request size did so); a trapped error is a failure of
// that one request instead.
#include <gdk/gdk.h>

#include "shell/result.hpp"

namespace shell::gtk {

class XErrorTrap {
 public:
  XErrorTrap();   // main thread
  ~XErrorTrap();  // errors not yet collected are ignored, whenever they arrive
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the X server's answers and reports an error of the requests
  // made since the trap was set ("The window system refused the request
  // (X error N)").
  Status finish();

 private:
  GdkDisplay* display_ = nullptr;  // null off X11: nothing to trap
};

}  // namespace shell::gtk
