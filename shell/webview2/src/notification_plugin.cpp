#include "shell/webview2/notification_plugin.hpp"

#include <fmt/format.h>

#include <mutex>
#include <variant>
#include <vector>

#include "shell/acl/vocabulary.hpp"
#include "shell/app_handle.hpp"
#include "shell/facility.hpp"

namespace shell::webview2 {
namespace {

namespace op = acl::vocab::notification;

// The same bounds as on Linux: the page's texts go to the taskbar.
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
constexpr std::size_t kMaxIconBytes = 4096;
constexpr std::size_t kBatchLimit = 100;

Result<std::string> optional_text(const nlohmann::json& object, const char* key, std::string_view operation,
                                  std::size_t max_bytes) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", key, operation));
  if (it->get_ref<const std::string&>().size() > max_bytes)
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a text of at most {} bytes", key, operation,
                            max_bytes));
  return it->get<std::string>();
}

// One notification of a page: {title, body?, icon?, actionTypeId?, channelId?, silent?}.
// The icon, action type and channel are checked as on Linux; a balloon
// shows the program's own icon and has no buttons or urgency.
Result<NotificationSpec> read_notification(const nlohmann::json& value, std::string_view operation) {
  if (!value.is_object())
    return fail(fmt::format("invalid args `options` for command `{}`: expected an object with a title", operation));
  auto title = value.find("title");
  if (title == value.end() || !title->is_string() || title->get_ref<const std::string&>().empty())
    return fail(fmt::format("invalid args `title` for command `{}`: expected a non-empty string", operation));
  if (title->get_ref<const std::string&>().size() > kMaxTitleBytes)
    return fail(fmt::format("invalid args `title` for command `{}`: expected a text of at most {} bytes", operation,
                            kMaxTitleBytes));
  auto body = optional_text(value, "body", operation, kMaxBodyBytes);
  if (!body) return fail(body.error());
  for (auto [key, bound] : {std::pair{"icon", kMaxIconBytes}, std::pair{"actionTypeId", kMaxTitleBytes},
                            std::pair{"channelId", kMaxTitleBytes}})
    if (auto text = optional_text(value, key, operation, bound); !text) return fail(text.error());
  return NotificationSpec{title->get<std::string>(), std::move(*body)};
}

Status check_ids(const OperationArgs& args) {
  if (!args.has("ids")) return {};
  auto list = args.array("ids");
  if (!list) return fail(list.error());
  for (const auto& id : **list)
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX)
      return fail(args.invalid("ids", "an array of notification ids"));
  return {};
}

}  // namespace

struct NotificationPlugin::State {
  std::mutex mutex;
  Notifier notifier;
  std::uint32_t last_id = 0;

  // Shows them in order; the ids of all, or the first failure.
  Result<nlohmann::ordered_json> show(const std::vector<NotificationSpec>& all) {
    std::lock_guard lock(mutex);
    if (!notifier) return fail("Failed to show notification: the application has ended");
    auto ids = nlohmann::ordered_json::array();
    for (const auto& spec : all) {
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

  auto send_one = [state = state_](CommandRequest& request) {
    const auto* body = std::get_if<nlohmann::json>(&request.body);
    auto spec = read_notification(body ? *body : nlohmann::json(), OperationArgs(request).operation());
    if (!spec) return request.resolver.reject(spec.error());
    auto ids = state->show({std::move(*spec)});
    if (!ids) return request.resolver.reject(ids.error());
    request.resolver.resolve(ids->at(0));
  };
  table.add(op::notify, send_one);
  table.add(op::show, send_one);
  table.add(op::batch, [state = state_](CommandRequest& request) {
    OperationArgs args(request);
    auto list = args.array("notifications");
    if (!list) return request.resolver.reject(list.error());
    if ((*list)->size() > kBatchLimit)
      return request.resolver.reject(args.invalid("notifications", fmt::format("at most {} notifications", kBatchLimit)));
    std::vector<NotificationSpec> all;
    for (const auto& item : **list) {
      auto spec = read_notification(item, args.operation());
      if (!spec) return request.resolver.reject(spec.error());
      all.push_back(std::move(*spec));
    }
    auto ids = state->show(all);
    if (!ids) return request.resolver.reject(ids.error());
    request.resolver.resolve(std::move(*ids));
  });

  // A balloon shows at once and is the system's from then on: nothing is
  // pending, and the program follows none as active.
  table.add(op::get_pending, [](CommandRequest& r) { r.resolver.resolve(nlohmann::ordered_json::array()); });
  table.add(op::get_active, [](CommandRequest& r) { r.resolver.resolve(nlohmann::ordered_json::array()); });
  for (auto name : {op::cancel, op::remove_active})
    table.add(name, [](CommandRequest& request) {
      if (auto checked = check_ids(OperationArgs(request)); !checked) return request.resolver.reject(checked.error());
      request.resolver.resolve(nullptr);
    });

  table.add(op::register_action_types, [](CommandRequest& request) {
    request.resolver.reject(no_meaning_text(request.command, "a Windows notification balloon has no buttons"));
  });
  table.add(op::register_listener, [](CommandRequest& request) {
    request.resolver.reject(
        no_meaning_text(request.command, "a Windows notification balloon has no actions and its closing is not followed"));
  });
  for (auto name : {op::create_channel, op::delete_channel, op::list_channels})
    table.add(name, [](CommandRequest& request) {
      request.resolver.reject(no_meaning_text(request.command, "Windows has no notification channels"));
    });
  return table;
}

}  // namespace shell::webview2
