/*
 * Maps the page's dialog operations onto the back end. Open and save use the shared file-dialog
 * argument handling and then the Common Item Dialog, while message goes to the back end's message
 * dialog. Each call is answered through its resolver: at once when an argument is rejected, or
 * later from the dialog's callback.
 */
#include "shell/webview2/dialog_plugin.hpp"

#include <utility>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/webview2/file_dialog.hpp"
#include "webview2_window.hpp"

namespace shell::webview2 {
namespace {

namespace op = acl::vocab::dialog;

void file_dialog(CommandRequest& request, FileDialogSpec::Mode mode) {
  file_dialog_operation(request, mode, [](CommandRequest& call, FileDialogSpec spec, FileDialogAnswer answer) {
    // The dialog runs its own loop: shown from a task of its own, so this
    // command's handler returns first and the page's other calls go on.
    call.app.backend().post([spec = std::move(spec), answer = std::move(answer)]() mutable {
      // The owner window is looked up only when the task runs; a label with no window on this
      // thread gives a null owner, so the dialog still shows, without a parent.
      auto* window = WebView2Window::on_this_thread(spec.parent_label);
      answer(run_file_dialog(window ? window->hwnd() : nullptr, spec));
    });
  });
}

void message(CommandRequest& request) {
  OperationArgs args(request);
  auto title = args.text_or("title", "", kMaxMessageTitleBytes);
  if (!title) return request.resolver.reject(title.error());
  auto text = args.text_or("message", "", kMaxMessageTextBytes);
  if (!text) return request.resolver.reject(text.error());
  auto kind = args.string_or("kind", "info");
  if (!kind) return request.resolver.reject(kind.error());
  MessageDialogSpec spec;
  spec.title = std::move(*title);
  spec.message = std::move(*text);
  // Any other kind, such as "question", falls back to info instead of being rejected.
  spec.kind = *kind == "error" ? DialogKind::error : *kind == "warning" ? DialogKind::warning : DialogKind::info;
  request.app.backend().show_message_dialog(std::move(spec),
                                            [resolver = request.resolver](Result<bool> answer) mutable {
                                              if (answer)
                                                resolver.resolve(*answer);
                                              else
                                                resolver.reject(answer.error());
                                            });
}

}  // namespace

OperationTable DialogPlugin::operations() {
  OperationTable table;
  table.add(op::open, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::open); });
  table.add(op::save, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::save); });
  table.add(op::message, [](CommandRequest& request) { message(request); });
  return table;
}

}  // namespace shell::webview2
