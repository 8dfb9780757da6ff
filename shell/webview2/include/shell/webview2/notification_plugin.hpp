#pragma once
// The page's notification facility on Windows: each notification is a
// balloon from the program's notification-area icon (Backend::notify).
// Page calls ("notification:<operation>"):
//   is-permission-granted -> true; request-permission, permission-state,
//   check-permissions -> "granted" (a desktop program asks no permission)
//   notify, show {title, body?, icon?, actionTypeId?, channelId?, silent?} -> id
//   batch {notifications} -> [id, ...]
//   get-pending -> []; cancel {ids?} -> null; get-active -> [];
//   remove-active {ids?} -> null
// A balloon has no buttons, no urgency and no closing event the program
// follows, so action types, listeners and channels have no meaning here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace shell::webview2 {

class NotificationPlugin final : public Plugin {
 public:
  using Notifier = std::function<Status(const NotificationSpec&)>;
  // Without a notifier the application's back end shows the notifications.
  explicit NotificationPlugin(Notifier notifier = {});

  std::string_view name() const override { return "notification"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace shell::webview2
