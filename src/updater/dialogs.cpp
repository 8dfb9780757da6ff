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

void show_box(const shell::AppHandle& app, const std::string& title, const std::string& text, shell::DialogKind kind) {
  (void)app.backend().message_dialog(dialog_spec(title, text, kind, shell::DialogButtons::ok));
}

}  // namespace

void show_error_dialog_blocking(const shell::AppHandle& app, const std::string& title, const std::string& text) {
  show_box(app, title, text, shell::DialogKind::error);
}

void show_info_dialog_blocking(const shell::AppHandle& app, const std::string& title, const std::string& text) {
  show_box(app, title, text, shell::DialogKind::info);
}

void show_error_dialog(const shell::AppHandle& app, std::string title, std::string text) {
  app.runtime().spawn_blocking([app, title = std::move(title), text = std::move(text)] {
    show_error_dialog_blocking(app, title, text);
  });
}

void show_info_dialog(const shell::AppHandle& app, std::string title, std::string text) {
  app.runtime().spawn_blocking([app, title = std::move(title), text = std::move(text)] {
    show_info_dialog_blocking(app, title, text);
  });
}

bool ask_install_update(const shell::AppHandle& app, const std::string& text) {
  auto spec = dialog_spec("Update available", text, shell::DialogKind::info, shell::DialogButtons::ok_cancel);
  spec.ok_label = "Install now";
  spec.cancel_label = "Later";
  auto answer = app.backend().message_dialog(spec);
  return answer && *answer;
}

}  // namespace kelnir::updater
