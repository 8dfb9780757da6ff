/*
 * Gives defaults for the optional abilities of a window back end, its windows and its tray icons.
 * Each default fails with a message naming the missing ability, so a back end overrides only what
 * it supports and callers receive an error rather than a crash.
 */
#include "shell/backend.hpp"

namespace shell {

Result<WindowFacts> NativeWindow::facts() { return fail("This window back end cannot describe its windows"); }
Status NativeWindow::hide() { return fail("This window back end cannot hide windows"); }
Status NativeWindow::set_title(const std::string& /*title*/) {
  return fail("This window back end has no window titles");
}
Status NativeWindow::toggle_devtools() { return fail("This window back end has no developer tools"); }
Status NativeWindow::set_title_strip(bool /*shown*/) { return fail("This window back end has no title strip"); }
// Copies the shared payload into an ordered_json and passes it to deliver_event. A back end that
// can deliver without copying would override this.
Status NativeWindow::deliver_page_event(const std::string& event, std::shared_ptr<const nlohmann::json> payload) {
  return deliver_event(event, nlohmann::ordered_json(*payload));
}

Status NativeWindow::popup_menu(const std::vector<MenuEntry>&, std::optional<PhysicalPosition>, MenuChosen) {
  return fail("This window back end has no menus");
}
Status NativeWindow::set_menu_bar(std::optional<std::vector<MenuEntry>>, MenuChosen) {
  return fail("This window back end has no menus");
}
Status TrayIcon::set_icon(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) {
  return fail("This tray cannot change its icon");
}
// Runs set_icon on the calling thread and calls `done` before returning, so with the default
// set_icon the callback always receives the failure immediately.
void TrayIcon::set_icon_async(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                              std::function<void(Status)> done) {
  done(set_icon(width, height, std::move(rgba)));
}
Status TrayIcon::set_visible(bool) { return fail("This tray cannot hide its icon"); }
Status TrayIcon::set_title(std::string) { return fail("This tray has no title"); }

Result<DisplayFacts> Backend::display() { return fail("This window back end has no display"); }
Result<PhysicalPosition> Backend::cursor_position() { return fail("This window back end has no pointer"); }
Result<std::string> Backend::theme() { return fail("This window back end has no theme"); }

Result<std::shared_ptr<TrayIcon>> Backend::create_tray(TraySpec /*spec*/) {
  return fail("This window back end has no tray");
}
Result<bool> Backend::message_dialog(const MessageDialogSpec& /*spec*/) {
  return fail("This window back end has no message dialogs");
}
// A back end without boxes of its own answers through its waiting form.
void Backend::show_message_dialog(MessageDialogSpec spec, DialogAnswered answered) { answered(message_dialog(spec)); }
// Like the other defaults, this gives an error Status instead of ignoring the request, so a caller
// can tell that nothing was shown.
Status Backend::notify(const NotificationSpec& /*spec*/) { return fail("This window back end has no notifications"); }

}  // namespace shell
