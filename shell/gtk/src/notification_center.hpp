#pragma once
// Desktop notifications through the org.freedesktop.Notifications service
// on the session bus: sending (with actions and an urgency), closing, and
// the service's signals for invoked actions and closed notifications.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

struct NotificationAction {
  std::string id;
  std::string title;
};

struct DesktopNotification {
  std::string app_name;
  std::string title;
  std::string body;
  std::string icon;  // icon name or file path; may be empty
  std::vector<NotificationAction> actions;
  std::uint8_t urgency = 1;  // 0 low, 1 normal, 2 critical
  bool silent = false;
};

class NotificationCenter {
 public:
  struct Shown {
    std::uint32_t id;
    std::string title, body;
  };
  // Main thread for signals: `on_action(id, action)` and `on_closed(id, reason)`.
  using ActionHandler = std::function<void(std::uint32_t id, const std::string& action)>;
  using ClosedHandler = std::function<void(std::uint32_t id, std::uint32_t reason)>;

  NotificationCenter() = default;
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Main thread: connects to the session bus and subscribes to the signals.
  // Without a bus the center stays usable; every call then fails.
  void start(ActionHandler on_action, ClosedHandler on_closed);

  // The most notifications kept as shown; a further one is refused until
  // some are closed.
  static constexpr std::size_t kMaxShown = 256;

  // Any thread; blocks for the service's answer.
  Result<std::uint32_t> send(const DesktopNotification& notification);
  Status close(std::uint32_t id);
  std::vector<Shown> shown() const;  // sent and not yet closed, oldest first

 private:
  Result<GDBusConnection*> bus();
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  mutable std::mutex mutex_;
  GObjectPtr<GDBusConnection> bus_;
  std::string bus_error_;
  guint subscription_ = 0;
  std::map<std::uint32_t, Shown> shown_;
  ActionHandler on_action_;
  ClosedHandler on_closed_;
};

}  // namespace shell::gtk
