#pragma once
// The Linux facilities of the window shell, to register with
// AppBuilder::plugin in the program's order:
//
//   auto single = std::make_shared<shell::gtk::SingleInstancePlugin>(on_second_launch);
//   builder.plugin(single)
//          .plugin(std::make_shared<shell::gtk::ShellPlugin>())
//          ...
//          .plugin(std::make_shared<shell::gtk::DeepLinkPlugin>())
//          .process_launcher(single->releasing_launcher());
//
// Page operations arrive as "<facility>:<operation>"; operation names are
// accepted with '_' or '-'.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/address_opener_plugin.hpp"
#include "shell/app.hpp"
#include "shell/deep_link_plugin.hpp"
#include "shell/file_dialog_spec.hpp"
#include "shell/gtk/autostart_entry.hpp"
#include "shell/process_plugin.hpp"
#include "shell/single_instance_lock.hpp"
#include "shell/window_state_plugin.hpp"

namespace shell::gtk {

// One running instance. A later launch hands its command line and working
// folder to the first and ends with code 0 before any other facility starts;
// the first runs `on_second_launch` on the main thread. A link among the
// forwarded arguments is passed on to the deep-link facility.
//
// A program that takes the lock itself before the window back end starts
// (so a later launch never touches the display) hands the held lock in;
// the facility then only serves the later launches.
class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;
  // `folder` overrides where the lock and socket live (tests).
  explicit SingleInstancePlugin(Callback on_second_launch, std::optional<std::filesystem::path> folder = {});
  SingleInstancePlugin(Callback on_second_launch, std::unique_ptr<SingleInstanceLock> held);
  std::string_view name() const override { return "single-instance"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  void on_exit(AppHandle& app) override;

  // Drops the lock so a new process can become the instance.
  void release();
  // For AppBuilder::process_launcher: releases the lock, then starts the
  // process, so a restart is not taken for a second launch.
  std::shared_ptr<ProcessLauncher> releasing_launcher(std::shared_ptr<ProcessLauncher> inner = nullptr);

 private:
  // The held lock, or nullptr once the launch was handed over.
  Result<std::unique_ptr<SingleInstanceLock>> acquire(const AppHandle& app) const;

  Callback on_second_launch_;
  std::optional<std::filesystem::path> folder_;
  std::mutex mutex_;
  std::unique_ptr<SingleInstanceLock> lock_;
};

// Deep links (see shell::DeepLinkPlugin), the first from this launch.
class DeepLinkPlugin final : public shell::DeepLinkPlugin {
 public:
  DeepLinkPlugin() : shell::DeepLinkPlugin(&own_command_line) {}
};

// Message boxes through the back end (also for the program's updater), and
// the open and save dialogs through GTK's native file chooser.
// Page calls ("dialog:<operation>"):
//   message {title?, message?, kind?: "info"|"warning"|"error"} -> true | false
//           (a title of at most kMaxMessageTitleBytes, a text of at most
//           kMaxMessageTextBytes)
//   open {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}
//        -> null (cancelled) | "path" | ["path", ...] (multiple)
//   save {title?, defaultPath?, filters?} -> null (cancelled) | "path"
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;
  // Off the main thread: waits for the user; true for OK/Yes, false for
  // Cancel/No/Escape/closing the box. Err when the box cannot be shown.
  Result<bool> show(const MessageDialogSpec& spec);

 private:
  std::weak_ptr<shell::detail::AppCore> core_;  // weak: the core owns the facilities
};

struct DesktopNotification;

// Desktop notifications: the program's own through libnotify (notify), the
// page's through the org.freedesktop.Notifications service on the session
// bus. Page calls ("notification:<operation>"):
//   is-permission-granted -> true; request-permission, permission-state,
//   check-permissions -> "granted" (Linux desktops ask no permission)
//   notify | show {title, body?, icon?, actionTypeId?, channelId?, silent?} -> id
//   batch {notifications: [...]} -> [id, ...]
//   get-pending -> [] and cancel {ids?} -> null: notifications show at once,
//     none is ever pending
//   get-active -> [{id, title, body}] (sent and not closed);
//   remove-active {ids?} -> null (all when no ids)
//   register-action-types {types: [{id, actions: [{id, title}]}]} -> null
//   register-listener {event: "actionPerformed"|"closed"} -> the page event
//     that carries it: kActionEvent {id, actionId} or kClosedEvent {id, reason}
//   create-channel {id, name, importance?: 0..5}, delete-channel {id},
//   list-channels -> [{id, name, importance}]: a channel only names defaults
//     for the notifications that give its id; its importance sets their
//     urgency (0-2 low, 3 normal, 4-5 critical)
class NotificationPlugin final : public Plugin {
 public:
  static constexpr std::string_view kActionEvent = "notification://action-performed";
  static constexpr std::string_view kClosedEvent = "notification://closed";
  std::string_view name() const override { return "notification"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;
  Status notify(const std::string& title, const std::string& body);

  struct Registry;

 private:
  Result<DesktopNotification> read(const nlohmann::json& value, std::string_view operation) const;
  std::weak_ptr<shell::detail::AppCore> core_;  // weak: the core owns the facilities
  std::string app_name_;
  std::shared_ptr<Registry> registry_;
};

// Keeps each window's position, size and modes (see WindowStatePluginBase)
// through GTK.
class WindowStatePlugin final : public WindowStatePluginBase {
 public:
  using WindowStatePluginBase::WindowStatePluginBase;

 protected:
  void restore_window(const std::string& label, const WindowStateRecord& state, std::uint32_t flags) override;
  std::optional<WindowStateRecord> capture_window(const std::string& label, const WindowStateRecord& saved) override;
};

// Start at login through an XDG autostart entry. Operations: enable,
// disable, is_enabled.
class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args);
  std::string_view name() const override { return "autostart"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;
  Status enable();
  Status disable();
  Result<bool> is_enabled();

 private:
  Result<AutostartEntry> entry() const;
  std::vector<std::string> args_;
  std::string identifier_, app_name_;
};

using shell::ProcessPlugin;

// Opens checked addresses with the desktop's default handler (GIO).
class ShellPlugin final : public AddressOpenerPlugin {
 public:
  ShellPlugin() : AddressOpenerPlugin(&ShellPlugin::open) {}
  static Status open(const std::string& address);
};

}  // namespace shell::gtk
