// The dialog facility: message boxes (answered when the user closes them;
// no thread waits meanwhile) and the open and save dialogs through GTK's
// native file chooser.
#include <fmt/format.h>

#include "file_dialog.hpp"
#include "operation.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/facility.hpp"
#include "shell/file_dialog_spec.hpp"
#include "shell/gtk/plugins.hpp"

namespace shell::gtk {
namespace {

namespace op = acl::vocab::dialog;

void file_dialog(CommandRequest& request, FileDialogSpec::Mode mode) {
  file_dialog_operation(request, mode, [](CommandRequest&, FileDialogSpec spec, FileDialogAnswer answer) {
    show_file_dialog(spec, std::move(answer));
  });
}

}  // namespace

Status DialogPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  core_ = app.core();
  return {};
}

Result<bool> DialogPlugin::show(const MessageDialogSpec& spec) {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return AppHandle(core).backend().message_dialog(spec);
}

OperationTable DialogPlugin::operations() {
  OperationTable table;
  table.add(op::open, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::open); });
  table.add(op::save, [](CommandRequest& request) { file_dialog(request, FileDialogSpec::Mode::save); });
  table.add(op::message, [this](CommandRequest& request) {
    OperationArgs args(request);
    MessageDialogSpec spec;
    spec.title = detail::string_arg(request, "title").value_or("");
    spec.message = detail::string_arg(request, "message").value_or("");
    // Laying out the text takes the main thread; a bounded text keeps that short.
    if (spec.title.size() > kMaxMessageTitleBytes)
      return request.resolver.reject(
          args.invalid("title", fmt::format("a text of at most {} bytes", kMaxMessageTitleBytes)));
    if (spec.message.size() > kMaxMessageTextBytes)
      return request.resolver.reject(
          args.invalid("message", fmt::format("a text of at most {} bytes", kMaxMessageTextBytes)));
    const auto kind = detail::string_arg(request, "kind").value_or("info");
    spec.kind = kind == "error" ? DialogKind::error : kind == "warning" ? DialogKind::warning : DialogKind::info;
    auto core = core_.lock();
    if (!core) return request.resolver.reject("the application has ended");
    // No thread waits while the box is open: the answer comes with the user's click.
    AppHandle(core).backend().show_message_dialog(std::move(spec),
                                                  [resolver = request.resolver](Result<bool> answer) mutable {
                                                    if (answer) {
                                                      resolver.resolve(*answer);
                                                    } else {
                                                      resolver.reject(answer.error());
                                                    }
                                                  });
  });
  return table;
}

}  // namespace shell::gtk
