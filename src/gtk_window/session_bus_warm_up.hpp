#pragma once
// The session bus connection, made on a thread of its own while GTK and the
// window start, and held for the program's run.
//
// The tray registers on the session bus from the main thread, in the setup
// hook, while the loading page is starting; WebKit asks for the bus too while
// it creates and loads the web view. GLib shares one session connection only
// while someone holds it, and without a bus address in the environment it
// first asks `dbus-launch` for one: a process start on the main thread each
// time the connection is made anew. Holding the connection from the start
// makes that lookup once, off the main thread, and lets the later users find
// the connection made.
#include <gio/gio.h>

#include "shell/dedicated_thread.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace kelnir {

class SessionBusWarmUp {
 public:
  SessionBusWarmUp();
  ~SessionBusWarmUp();
  SessionBusWarmUp(const SessionBusWarmUp&) = delete;
  SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

 private:
  shell::gtk::GObjectPtr<GDBusConnection> connection_;  // written by the thread, read after the join
  shell::DedicatedThread thread_;
};

}  // namespace kelnir
