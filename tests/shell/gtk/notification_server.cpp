/*
 * Starts a private dbus-daemon session bus as a child process and points DBUS_SESSION_BUS_ADDRESS
 * at it until the object is destroyed. A thread with its own GLib main context connects to that
 * bus, exports an object for org.freedesktop.Notifications, claims that name and runs its loop.
 * The constructor returns only after that setup has settled ready_. Notify and CloseNotification
 * calls are recorded under a mutex, which notifications() and closed() read from the test thread,
 * and invoke_action() emits ActionInvoked. The destructor quits the loop, joins the thread, ends
 * the daemon and restores the previous address.
 */
#include "notification_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace test_support {
namespace {

// Notify's arguments come in this order: app name, id to replace, icon, summary, body, flat action
// list, hints and timeout, and it returns an id. The handler's format string must follow the same
// order.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

NotificationServer::NotificationServer() {
  int out[2];
  if (::pipe(out) != 0) return;
  // The child prints the bus address to its stdout, which is the pipe. If exec fails it exits, and
  // the parent reads end of file.
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[512];
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Without a full address line the object does nothing: no address, no environment change and no
  // thread. The destructor then only stops the daemon.
  if (line.find('\n') == std::string::npos) return;
  address_ = line.substr(0, line.find('\n'));
  // Kept so the destructor can restore the caller's bus address, or unset the variable if there
  // was none.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_address_ = previous;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  std::promise<void> started;
  auto started_future = started.get_future();
  // The promise is captured by reference. This works only because the constructor waits on its
  // future and the thread never touches the promise after set_value.
  thread_ = std::thread([this, &started] {
    context_ = g_main_context_new();
    // Pushed before serve() so the connection made there delivers its method calls to this
    // thread's loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    serve();
    started.set_value();
    // If serve() failed, the thread skips the loop and cleans up at once.
    if (ready_) g_main_loop_run(loop_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  });
  started_future.wait();
}

NotificationServer::~NotificationServer() {
  if (thread_.joinable()) {
    if (ready_) {
      // The loop runs on the server thread's context, so the quit is queued to that context rather
      // than called from here.
      g_main_context_invoke(
          context_,
          +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  if (!address_.empty()) {
    if (previous_address_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
}

void NotificationServer::serve() {
  GError* error = nullptr;
  // On failure serve() returns with ready_ still false.
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    g_clear_error(&error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        if (g_str_equal(method, "Notify")) {
          const char *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
          guint32 replaces = 0;
          gint32 timeout = 0;
          GVariantIter* actions = nullptr;
          GVariant* hints = nullptr;
          // The &s strings point into parameters and are valid only during this call.
          g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints,
                        &timeout);
          // Urgency stays -1 unless the hints hold a byte-typed urgency entry.
          Received r{app, icon, title, body, {}, -1};
          const char* action = nullptr;
          while (g_variant_iter_next(actions, "&s", &action)) r.actions.emplace_back(action);
          g_variant_iter_free(actions);
          guchar urgency = 0;
          if (g_variant_lookup(hints, "urgency", "y", &urgency)) r.urgency = urgency;
          g_variant_unref(hints);
          // Ids follow call order and are taken under the mutex that also guards what the test
          // thread copies out. The replaces id is not used.
          std::uint32_t id = 0;
          {
            std::lock_guard lock(self->mutex_);
            self->received_.push_back(std::move(r));
            id = self->next_id_++;
          }
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (g_str_equal(method, "CloseNotification")) {
          guint32 id = 0;
          g_variant_get(parameters, "(u)", &id);
          {
            std::lock_guard lock(self->mutex_);
            self->closed_.push_back(id);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
          g_dbus_connection_emit_signal(self->connection_, nullptr, "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "NotificationClosed",
                                        g_variant_new("(uu)", id, 3u), nullptr);
        } else if (g_str_equal(method, "GetCapabilities")) {
          const char* caps[] = {"body", "actions", nullptr};
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kelnir", "1", "1.2"));
        }
      },
      nullptr,
      nullptr,
      {}};
  g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The name is requested only after the object is registered, so a client that finds the name
  // also finds the object. Only a failed call, or one that runs past 10 s, leaves ready_ false.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply == nullptr) return;
  g_variant_unref(reply);
  ready_ = true;
}

// Returns a copy taken under the lock, so the caller can read while the server thread keeps
// appending.
std::vector<NotificationServer::Received> NotificationServer::notifications() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::uint32_t> NotificationServer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Sent from the calling thread to every listener, whether or not the id was ever issued.
void NotificationServer::invoke_action(std::uint32_t id, const std::string& action) {
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, action.c_str()), nullptr);
}

}  // namespace test_support
