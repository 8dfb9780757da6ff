#pragma once
// The session bus, opened on a worker thread and kept while the back end
// lives. GLib keeps its bus connection only while someone holds it; once the
// last tray icon or notification lets go, the next one looks the bus up again
// on the main loop, and where the address comes from X (no
// DBUS_SESSION_BUS_ADDRESS) that lookup runs `dbus-launch` and waits for it:
// tens of milliseconds for every tray icon made.
#include <gio/gio.h>

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {

class SessionBus {
 public:
  // Main thread; starts the lookup once. Where there is no bus, nothing is kept.
  void open_in_background();

 private:
  // Written once by the worker, which may still run when the back end goes.
  std::shared_ptr<GObjectPtr<GDBusConnection>> held_;
};

}  // namespace shell::gtk::detail
