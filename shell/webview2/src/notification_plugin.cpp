/*
 * Serves the page's notification commands on Windows through a Notifier callback that shows a
 * balloon. The handlers share one State, which holds the notifier and the last id given out, both
 * under one mutex. If no notifier was supplied, initialize gives one that reaches the
 * application's back end through a weak pointer. A single send or a batch shows the notifications
 * in order and returns sequential ids. Permission queries always grant, the pending and active
 * lists are always empty, cancelling only checks the ids, and button, listener and channel
 * operations are rejected.
 */
#include "shell/webview2/notification_plugin.hpp"

#include <fmt/format.h>

#include <mutex>
#include <variant>
#include <vector>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"
#include "shell/notification_args.hpp"

namespace shell::webview2 {
namespace {

namespace op = acl::vocab::notification;

// A balloon shows the program's own icon and has no buttons or urgency, so
// of a page's notification only its title and body show; the rest is
// checked as on Linux.
Result<NotificationSpec> read_notification(const nlohmann::json& value, std::string_view operation) {
  auto page = read_page_notification(value, operation);
  if (!page) return fail(page.error());
  // Only the title and body are kept once the page's fields have passed the shared checks.
  return NotificationSpec{std::move(page->title), std::move(page->body)};
}

Status check_ids(const OperationArgs& args) {
  // A missing ids argument is accepted; ids that are present must parse.
  if (!args.has("ids")) return {};
  if (auto ids = notification_ids(args, "ids"); !ids) return fail(ids.error());
  return {};
}

}  // namespace

struct NotificationPlugin::State {
  std::mutex mutex;
  Notifier notifier;
  // Ids start at 1, so the first notification shown gets 1 and each one after it gets the next
  // number.
  std::uint32_t last_id = 0;

  // Shows them in order; the ids of all, or the first failure.
  Result<nlohmann::ordered_json> show(const std::vector<NotificationSpec>& all) {
    std::lock_guard lock(mutex);
    if (!notifier) return fail("Failed to show notification: the application has ended");
    auto ids = nlohmann::ordered_json::array();
    for (const auto& spec : all) {
      // A failure part way stops the batch: with three specs and the second failing, the first
      // stays shown with its id used up, and the whole call fails.
      if (auto shown = notifier(spec); !shown) return fail(shown.error());
      ids.push_back(++last_id);
    }
    return ids;
  }
};

NotificationPlugin::NotificationPlugin(Notifier notifier) : state_(std::make_shared<State>()) {
  state_->notifier = std::move(notifier);
}

Status NotificationPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  std::lock_guard lock(state_->mutex);
  if (!state_->notifier) {
    // A weak pointer, so the plugin does not keep the application alive; once the application has
    // ended, each send fails with a message.
    std::weak_ptr<shell::detail::AppCore> weak = app.core();
    state_->notifier = [weak](const NotificationSpec& spec) -> Status {
      auto core = weak.lock();
      if (!core) return fail("Failed to show notification: the application has ended");
      return AppHandle(core).backend().notify(spec);
    };
  }
  return {};
}

OperationTable NotificationPlugin::operations() {
  OperationTable table;
  table.add(op::is_permission_granted, [](CommandRequest& r) { r.resolver.resolve(true); });
  for (auto name : {op::request_permission, op::permission_state, op::check_permissions})
    table.add(name, [](CommandRequest& r) { r.resolver.resolve("granted"); });

  // The handlers hold the shared State by shared_ptr, so they stay usable for as long as the table
  // keeps them.
  auto send_one = [state = state_](CommandRequest& request) {
    const auto* body = std::get_if<nlohmann::json>(&request.body);
    // A body that is not JSON is read as a null JSON value.
    auto spec = read_notification(body ? *body : nlohmann::json(), OperationArgs(request).operation());
    if (!spec) return request.resolver.reject(spec.error());
    auto ids = state->show({std::move(*spec)});
    if (!ids) return request.resolver.reject(ids.error());
    // A single send resolves with its one id, not with an array.
    request.resolver.resolve(ids->at(0));
  };
  table.add(op::notify, send_one);
  table.add(op::show, send_one);
  table.add(op::batch, [state = state_](CommandRequest& request) {
    OperationArgs args(request);
    auto all = read_notification_batch<NotificationSpec>(
        args, [&](const nlohmann::json& item) { return read_notification(item, args.operation()); });
    if (!all) return request.resolver.reject(all.error());
    // The batch resolves with the ids in the same order as its items.
    auto ids = state->show(*all);
    if (!ids) return request.resolver.reject(ids.error());
    request.resolver.resolve(std::move(*ids));
  });

  // A balloon shows at once and is the system's from then on: nothing is
  // pending, and the program follows none as active.
  table.add(op::get_pending, [](CommandRequest& r) { r.resolver.resolve(nlohmann::ordered_json::array()); });
  table.add(op::get_active, [](CommandRequest& r) { r.resolver.resolve(nlohmann::ordered_json::array()); });
  for (auto name : {op::cancel, op::remove_active})
    table.add(name, [](CommandRequest& request) {
      // Cancelling and removing only check that the ids are well formed, then resolve with null.
      if (auto checked = check_ids(OperationArgs(request)); !checked) return request.resolver.reject(checked.error());
      request.resolver.resolve(nullptr);
    });

  table.add(op::register_action_types, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(request.command, "a Windows notification balloon has no buttons"));
  });
  table.add(op::register_listener, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(
        request.command, "a Windows notification balloon has no actions and its closing is not followed"));
  });
  for (auto name : {op::create_channel, op::delete_channel, op::list_channels})
    table.add(name, [](CommandRequest& request) {
      request.resolver.reject(no_meaning_text(request.command, "Windows has no notification channels"));
    });
  return table;
}

}  // namespace shell::webview2
