#include "updater/dialogs.hpp"

namespace kelnir::updater {
namespace {

shell::MessageDialogSpec dialog_spec(std::string title, std::string text, shell::DialogKind kind,
                                     shell::DialogButtons buttons) {
  shell::MessageDialogSpec spec;
  spec.title = std::move(title);
  spec.message = std::move(text);
  spec.kind = kind;
  spec.buttons = buttons;
  return spec;
}

// Started and forgotten: the answer is not used, and an open box holds no
// thread, so any number of them leave the blocking pool to other work.
void show_box(const shell::AppHandle& app, std::string title, std::string text, shell::DialogKind kind) {
  app.backend().show_message_dialog(dialog_spec(std::move(title), std::move(text), kind, shell::DialogButtons::ok),
                                    [](shell::Result<bool>) {});
}

}  // namespace

void show_error_dialog(const shell::AppHandle& app, std::string title, std::string text) {
  show_box(app, std::move(title), std::move(text), shell::DialogKind::error);
}

void show_info_dialog(const shell::AppHandle& app, std::string title, std::string text) {
  show_box(app, std::move(title), std::move(text), shell::DialogKind::info);
}

bool ask_install_update(const shell::AppHandle& app, const std::string& text) {
  auto spec = dialog_spec("Update available", text, shell::DialogKind::info, shell::DialogButtons::ok_cancel);
  spec.ok_label = "Install now";
  spec.cancel_label = "Later";
  auto answer = app.backend().message_dialog(spec);
  return answer && *answer;
}

}  // namespace kelnir::updater
