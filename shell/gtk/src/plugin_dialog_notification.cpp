/*
 * Serves message boxes and desktop notifications to pages. A message box runs on a blocking task
 * of the runtime, whose thread waits in show until the user answers, then settles the request.
 * Notifications go straight to the backend. Both facilities hold the application core weakly, so a
 * call after the application has ended fails with a message and reaches no backend.
 */
#include "operation.hpp"
#include "shell/gtk/plugins.hpp"

namespace shell::gtk {

Status DialogPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  core_ = app.core();
  return {};
}

// Locks the weak core on each call, so the backend is only reached while the application lives.
Result<bool> DialogPlugin::show(const MessageDialogSpec& spec) { auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return AppHandle(core).backend().message_dialog(spec); }

OperationTable DialogPlugin::operations() {
  OperationTable table;
  table.add(acl::vocab::dialog::message, [this](CommandRequest& request) {
    MessageDialogSpec spec;
    spec.title = detail::string_arg(request, "title").value_or("");
    spec.message = detail::string_arg(request, "message").value_or("");
    const auto kind = detail::string_arg(request, "kind").value_or("info");
    // Any kind other than "error" or "warning", a missing one included, gives an info box.
    spec.kind = kind == "error" ? DialogKind::error : kind == "warning" ? DialogKind::warning : DialogKind::info;
    // The box blocks its thread until the user answers.
    request.app.runtime().spawn_blocking([this, spec, resolver = request.resolver]() mutable {
      // Runs on the blocking task's thread; this is captured, so the plugin must outlive the open
      // box.
      auto answer = show(spec);
      if (answer) {
        resolver.resolve(*answer);
      } else {
        resolver.reject(answer.error());
      }
    });
  });
  return table;
}

Status NotificationPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  core_ = app.core();
  return {};
}

Status NotificationPlugin::notify(const std::string& title, const std::string& body) {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return AppHandle(core).backend().notify(NotificationSpec{title, body});
}

OperationTable NotificationPlugin::operations() {
  namespace op = acl::vocab::notification;
  OperationTable table;
  // No one is asked: permission is reported as granted at once.
  table.add(op::is_permission_granted, [](CommandRequest& request) { request.resolver.resolve(true); });
  table.add(op::request_permission, [](CommandRequest& request) { request.resolver.resolve("granted"); });
  table.add(op::notify, [this](CommandRequest& request) {
    auto title = detail::string_arg(request, "title").value_or("");
    auto body = detail::string_arg(request, "body").value_or("");
    detail::answer(request.resolver, notify(title, body));
  });
  return table;
}

}  // namespace shell::gtk
