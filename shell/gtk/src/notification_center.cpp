/*
 * Sends and closes desktop notifications through D-Bus calls that block on the session bus.
 * start() connects and subscribes to the service's signals, and it must run before send() or
 * close() can succeed. shown_ holds the ids this program sent and has not yet seen closed.
 * on_signal uses it to ignore other programs' notifications and to drop entries when the service
 * reports a close. One mutex guards the handlers, the bus and shown_, and the handlers are always
 * called outside it.
 */
#include "notification_center.hpp"

#include <fmt/format.h>

namespace shell::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Each blocking call gives up after this many milliseconds.
constexpr int kCallTimeoutMs = 10000;

std::string error_message(GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

}  // namespace

// The subscription holds a raw `this` with no destroy notify, so it must be removed before the
// object goes.
NotificationCenter::~NotificationCenter() {
  if (subscription_ != 0 && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void NotificationCenter::start(ActionHandler on_action, ClosedHandler on_closed) {
  std::lock_guard lock(mutex_);
  on_action_ = std::move(on_action);
  on_closed_ = std::move(on_closed);
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    // The reason is kept for bus(), which then reports it on every later call.
    bus_error_ = error_message(error);
    g_clear_error(&error);
    return;
  }
  bus_ = GObjectPtr<GDBusConnection>::adopt(connection);
  subscription_ =
      g_dbus_connection_signal_subscribe(connection, kService, kInterface, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &NotificationCenter::on_signal, this, nullptr);
}

Result<GDBusConnection*> NotificationCenter::bus() {
  std::lock_guard lock(mutex_);
  if (!bus_)
    return fail(fmt::format("Failed to show notification: no session bus ({})",
                            bus_error_.empty() ? "not started" : bus_error_));
  return bus_.get();
}

void NotificationCenter::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                   GVariant* parameters, gpointer data) {
  auto* self = static_cast<NotificationCenter*>(data);
  // The type is checked first, because g_variant_get with a format that does not match the value
  // is a programming error, not a failure it can report.
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    ActionHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      // An invoked action leaves the id in shown_, since the notification may still be on screen.
      if (!self->shown_.contains(id)) return;  // another program's notification
      handler = self->on_action_;
    }
    // The handler runs outside the lock, so it may call send() or close() without deadlocking on
    // the non-recursive mutex.
    if (handler) handler(id, action);
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    ClosedHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      // erase() returning 0 means the id was never ours or was already closed, so the handler runs
      // at most once per id.
      if (self->shown_.erase(id) == 0) return;
      handler = self->on_closed_;
    }
    if (handler) handler(id, reason);
  }
}

Result<std::uint32_t> NotificationCenter::send(const DesktopNotification& n) {
  auto connection = bus();
  if (!connection) return fail(connection.error());
  {
    std::lock_guard lock(mutex_);
    if (shown_.size() >= kMaxShown)
      return fail(
          fmt::format("Failed to show notification: at most {} notifications can be shown at once; "
                      "remove some with removeActive first",
                      kMaxShown));
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The service takes actions as one flat list of id and title pairs, such as ["open", "Open",
  // "later", "Later"].
  for (const auto& action : n.actions) {
    g_variant_builder_add(&actions, "s", action.id.c_str());
    g_variant_builder_add(&actions, "s", action.title.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.urgency));
  if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  // Under the freedesktop notification spec, replaces_id 0 asks for a new notification and an
  // expire timeout of -1 leaves the timing to the server.
  GVariant* reply =
      g_dbus_connection_call_sync(*connection, kService, kPath, kInterface, "Notify",
                                  g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(),
                                                n.title.c_str(), n.body.c_str(), &actions, &hints, -1),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    auto text = fmt::format("Failed to show notification: {}", error_message(error));
    g_clear_error(&error);
    return fail(text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  // The id is recorded only after the service has answered with it.
  shown_[id] = Shown{id, n.title, n.body};
  return id;
}

Status NotificationCenter::close(std::uint32_t id) {
  auto connection = bus();
  if (!connection) return fail(connection.error());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(*connection, kService, kPath, kInterface, "CloseNotification",
                                                g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    auto text = fmt::format("Failed to close notification {}: {}", id, error_message(error));
    g_clear_error(&error);
    return fail(text);
  }
  g_variant_unref(reply);
  std::lock_guard lock(mutex_);
  // A NotificationClosed signal that arrives after this finds no entry, so on_closed is not
  // called.
  shown_.erase(id);
  return {};
}

std::vector<NotificationCenter::Shown> NotificationCenter::shown() const {
  std::lock_guard lock(mutex_);
  std::vector<Shown> out;
  // The entries come out in ascending id order, which is the order of the map.
  for (const auto& [id, shown] : shown_) out.push_back(shown);
  return out;
}

}  // namespace shell::gtk
