#include "shell/backend.hpp"

namespace shell {

Result<std::shared_ptr<TrayIcon>> Backend::create_tray(TraySpec /*spec*/) {
  return fail("This window back end has no tray");
}
Result<bool> Backend::message_dialog(const MessageDialogSpec& /*spec*/) {
  return fail("This window back end has no message dialogs");
}
Status Backend::notify(const NotificationSpec& /*spec*/) {
  return fail("This window back end has no notifications");
}

}  // namespace shell
