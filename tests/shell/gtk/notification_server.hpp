#pragma once
// A private session bus (dbus-daemon started for the test) with a small
// org.freedesktop.Notifications service on its own thread that records what
// it received.
#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class NotificationServer {
 public:
  struct Received {
    std::string app_name, icon, title, body;
    std::vector<std::string> actions;  // id, title, id, title, ...
    int urgency = -1;
  };
  // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it.
  NotificationServer();
  ~NotificationServer();
  bool ready() const { return ready_; }
  std::vector<Received> notifications() const;
  std::vector<std::uint32_t> closed() const;  // ids asked to close
  // Emits ActionInvoked for `id` as if the user chose `action`.
  void invoke_action(std::uint32_t id, const std::string& action);

 private:
  void serve();
  pid_t daemon_ = -1;
  std::string address_;
  std::optional<std::string> previous_address_;  // DBUS_SESSION_BUS_ADDRESS before the test's bus
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_id_ = 1;
};

}  // namespace test_support
