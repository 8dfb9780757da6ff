#include "updater/dialogs.hpp"

namespace kelnir::updater {
namespace {

// Sets the prompt's own button labels where the dialog description carries
// them; otherwise the confirming and cancelling buttons keep the system's.
template <class Spec>
void label_buttons(Spec& spec, const char* confirm, const char* cancel) {
  if constexpr (requires { spec.ok_label = confirm; spec.cancel_label = cancel; }) {
    spec.ok_label = confirm;
    spec.cancel_label = cancel;
  }
}

void show_box(const shell::AppHandle& app, const std::string& title, const std::string& text, shell::DialogKind kind) {
  (void)app.backend().message_dialog(shell::MessageDialogSpec{title, text, kind, shell::DialogButtons::ok});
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
  shell::MessageDialogSpec spec{"Update available", text, shell::DialogKind::info, shell::DialogButtons::ok_cancel};
  label_buttons(spec, "Install now", "Later");
  auto answer = app.backend().message_dialog(spec);
  return answer && *answer;
}

}  // namespace kelnir::updater
