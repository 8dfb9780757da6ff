// The notification facility: desktop notifications through the
// org.freedesktop.Notifications service. Linux desktops ask no permission, so
// the permission calls answer "granted"; notifications show at once, so none
// is ever pending. A channel (an Android notion) is kept as a named default
// for the notifications that name it: its importance becomes their urgency.
#include <fmt/format.h>

#include "notification_center.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/facility.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/notification_args.hpp"

namespace shell::gtk {
namespace {

namespace op = acl::vocab::notification;
// Counted in distinct ids, so re-registering an existing action type or re-creating an existing
// channel never counts against it.
constexpr std::size_t kRegistryLimit = 256;  // action types, channels

void answer(InvokeResolver& resolver, Result<nlohmann::ordered_json> result) {
  if (result) {
    resolver.resolve(std::move(*result));
  } else {
    resolver.reject(result.error());
  }
}

// 0..5 as pages give it (none, min, low, default, high, max) to urgency.
std::uint8_t urgency_of(std::int64_t importance) { return importance <= 2 ? 0 : importance == 3 ? 1 : 2; }

// Action types and channels stay in memory for the program's life, so
// their texts are bounded as a notification's title is.
constexpr std::size_t kMaxTitleBytes = kMaxNotificationTitleBytes;
// Caps the buttons of one action type; each button's id and title are held to kMaxTitleBytes as
// well.
constexpr std::size_t kMaxActionsPerType = 16;

}  // namespace

// Shared through a shared_ptr between the plugin and its blocking tasks, so a send still running
// keeps it alive. The mutex guards action_types and channels; the shown code calls center without
// taking it.
struct NotificationPlugin::Registry {
  std::mutex mutex;
  std::map<std::string, std::vector<NotificationAction>> action_types;
  struct Channel {
    std::string name;
    // The default 3 becomes urgency 1 in urgency_of, the same as create_channel's default.
    std::int64_t importance = 3;
  };
  std::map<std::string, Channel> channels;
  NotificationCenter center;
};

// Must run before any operation: it creates the registry they all use and starts the center with
// callbacks that turn a clicked action or a closing into a page event. Those callbacks hold the
// core weakly, so events after the application ends are dropped.
Status NotificationPlugin::initialize(AppHandle& app, const nlohmann::ordered_json&) {
  core_ = app.core();
  app_name_ = app.context().identity.product_name;
  registry_ = std::make_shared<Registry>();
  std::weak_ptr<shell::detail::AppCore> weak = core_;
  registry_->center.start(
      [weak](std::uint32_t id, const std::string& action) {
        if (auto core = weak.lock())
          AppHandle(core).emit(std::string(kActionEvent), {{"id", id}, {"actionId", action}});
      },
      [weak](std::uint32_t id, std::uint32_t reason) {
        if (auto core = weak.lock()) AppHandle(core).emit(std::string(kClosedEvent), {{"id", id}, {"reason", reason}});
      });
  return {};
}

Status NotificationPlugin::notify(const std::string& title, const std::string& body) {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return AppHandle(core).backend().notify(NotificationSpec{title, body});
}

// One notification of a page, with its action type's buttons and its
// channel's urgency.
Result<DesktopNotification> NotificationPlugin::read(const nlohmann::json& value, std::string_view operation) const {
  // Title, body, icon and silent come from the page's fields; the app name is the product name
  // stored in initialize.
  auto page = read_page_notification(value, operation);
  if (!page) return fail(page.error());
  DesktopNotification n;
  n.app_name = app_name_;
  n.title = std::move(page->title);
  n.body = std::move(page->body);
  n.icon = std::move(page->icon);
  n.silent = page->silent;
  const auto& type = page->action_type;
  const auto& channel = page->channel;
  // Held across both lookups so the actions and the channel come from one registry state; the
  // action list is copied, so a later re-registration leaves this notification as it is.
  std::lock_guard lock(registry_->mutex);
  if (!type.empty()) {
    auto it = registry_->action_types.find(type);
    // A named but unregistered type is an error, not a notification without buttons; an empty name
    // skips the lookup.
    if (it == registry_->action_types.end()) return fail(fmt::format("No action type {} is registered", type));
    n.actions = it->second;
  }
  if (!channel.empty()) {
    auto it = registry_->channels.find(channel);
    if (it == registry_->channels.end()) return fail(fmt::format("No channel {} exists", channel));
    // For example importance 4 or 5 gives urgency 2, 3 gives 1, and 0 to 2 give 0. With no channel
    // the urgency stays at DesktopNotification's default.
    n.urgency = urgency_of(it->second.importance);
  }
  return n;
}

OperationTable NotificationPlugin::operations() {
  OperationTable table;
  table.add(op::is_permission_granted, [](CommandRequest& r) { r.resolver.resolve(true); });
  for (auto name : {op::request_permission, op::permission_state, op::check_permissions})
    table.add(name, [](CommandRequest& r) { r.resolver.resolve("granted"); });

  // Shared by notify and show: the notification is read and checked on the calling thread, and
  // only the send to the service runs as a blocking task, which captures the registry pointer
  // rather than this.
  auto send_one = [this](CommandRequest& request) {
    const auto* body = std::get_if<nlohmann::json>(&request.body);
    // A body that is not JSON reaches the reader as a null value.
    auto notification = read(body ? *body : nlohmann::json(), OperationArgs(request).operation());
    if (!notification) return request.resolver.reject(notification.error());
    request.app.runtime().spawn_blocking(
        [registry = registry_, n = std::move(*notification), resolver = request.resolver]() mutable {
          auto id = registry->center.send(n);
          // Resolves with the id the service gave the notification.
          answer(resolver, id ? Result<nlohmann::ordered_json>(*id) : Result<nlohmann::ordered_json>(fail(id.error())));
        });
  };
  table.add(op::notify, send_one);
  table.add(op::show, send_one);

  // Every item is read before anything is sent, so one bad item refuses the whole batch; sending
  // stops at the first failure, leaving earlier items shown and rejecting without their ids.
  table.add(op::batch, [this](CommandRequest& request) {
    OperationArgs args(request);
    auto all = read_notification_batch<DesktopNotification>(
        args, [&](const nlohmann::json& item) { return read(item, args.operation()); });
    if (!all) return request.resolver.reject(all.error());
    request.app.runtime().spawn_blocking(
        [registry = registry_, all = std::move(*all), resolver = request.resolver]() mutable {
          auto ids = nlohmann::ordered_json::array();
          for (const auto& n : all) {
            auto id = registry->center.send(n);
            if (!id) return resolver.reject(id.error());
            ids.push_back(*id);
          }
          resolver.resolve(std::move(ids));
        });
  });

  table.add(op::get_pending, [](CommandRequest& r) { r.resolver.resolve(nlohmann::ordered_json::array()); });
  table.add(op::cancel, [](CommandRequest& request) {
    OperationArgs args(request);
    // Given ids are still checked, so a malformed list is refused even though nothing is
    // cancelled.
    if (args.has("ids")) {
      if (auto ids = notification_ids(args, "ids"); !ids) return request.resolver.reject(ids.error());
    }
    request.resolver.resolve(nullptr);  // nothing is ever pending
  });
  // Each entry gives the id, title and body the center reports as shown.
  table.add(op::get_active, [this](CommandRequest& request) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& shown : registry_->center.shown())
      list.push_back({{"id", shown.id}, {"title", shown.title}, {"body", shown.body}});
    request.resolver.resolve(std::move(list));
  });
  table.add(op::remove_active, [this](CommandRequest& request) {
    OperationArgs args(request);
    std::vector<std::uint32_t> ids;
    // Without ids, every notification the center reports as shown is closed.
    if (args.has("ids")) {
      auto given = notification_ids(args, "ids");
      if (!given) return request.resolver.reject(given.error());
      ids = std::move(*given);
    } else {
      for (const auto& shown : registry_->center.shown()) ids.push_back(shown.id);
    }
    // ids is copied into the task; closing stops at the first failure, leaving the later ids open.
    request.app.runtime().spawn_blocking([registry = registry_, ids, resolver = request.resolver]() mutable {
      for (auto id : ids)
        if (auto closed = registry->center.close(id); !closed) return resolver.reject(closed.error());
      resolver.resolve(nullptr);
    });
  });

  // The whole array is checked into read_types first, so any malformed or oversized entry rejects
  // the call before the registry is touched.
  table.add(op::register_action_types, [this](CommandRequest& request) {
    OperationArgs args(request);
    auto types = args.array("types");
    if (!types) return request.resolver.reject(types.error());
    // Action ids and titles travel with every notification to the
    // notification service; bounded like the notification's own title.
    const auto expected = "an array of {id, actions: [{id, title}]}";
    const auto bounded = fmt::format("at most {} actions a type, ids and titles of at most {} bytes",
                                     kMaxActionsPerType, kMaxTitleBytes);
    const auto too_long = [](const nlohmann::json& text) {
      // Only called after is_string has been checked, since get_ref throws for any other JSON
      // type.
      return text.get_ref<const std::string&>().size() > kMaxTitleBytes;
    };
    std::map<std::string, std::vector<NotificationAction>> read_types;
    for (const auto& type : **types) {
      if (!type.is_object() || !type.contains("id") || !type["id"].is_string() || !type.contains("actions") ||
          !type["actions"].is_array())
        return request.resolver.reject(args.invalid("types", expected));
      if (too_long(type["id"]) || type["actions"].size() > kMaxActionsPerType)
        return request.resolver.reject(args.invalid("types", bounded));
      std::vector<NotificationAction> actions;
      for (const auto& action : type["actions"]) {
        if (!action.is_object() || !action.contains("id") || !action["id"].is_string() || !action.contains("title") ||
            !action["title"].is_string())
          return request.resolver.reject(args.invalid("types", expected));
        if (too_long(action["id"]) || too_long(action["title"]))
          return request.resolver.reject(args.invalid("types", bounded));
        actions.push_back({action["id"].get<std::string>(), action["title"].get<std::string>()});
      }
      // A type id given twice in one call keeps its last actions.
      read_types[type["id"].get<std::string>()] = std::move(actions);
    }
    std::lock_guard lock(registry_->mutex);
    std::size_t added = 0;
    // Counts only ids new to the registry: with 255 types kept, one existing id plus one new id
    // adds 1 and fits, while two new ids would make 257 and are refused.
    for (const auto& [id, actions] : read_types) added += registry_->action_types.contains(id) ? 0 : 1;
    // Checked before anything is kept, so a refused call changes nothing.
    if (registry_->action_types.size() + added > kRegistryLimit)
      return request.resolver.reject(fmt::format("At most {} action types can be registered", kRegistryLimit));
    // An existing type's actions are replaced whole, not merged.
    for (auto& [id, actions] : read_types) registry_->action_types[id] = std::move(actions);
    request.resolver.resolve(nullptr);
  });
  // Gives the page the event names that the center's callbacks in initialize emit, for it to
  // listen on.
  table.add(op::register_listener, [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = args.string("event");
    if (!event) return request.resolver.reject(event.error());
    if (*event == "actionPerformed") return request.resolver.resolve(std::string(kActionEvent));
    if (*event == "closed") return request.resolver.resolve(std::string(kClosedEvent));
    request.resolver.reject(args.invalid("event", "\"actionPerformed\" or \"closed\""));
  });

  table.add(op::list_channels, [this](CommandRequest& request) {
    auto list = nlohmann::ordered_json::array();
    std::lock_guard lock(registry_->mutex);
    // Listed in id order, as channels is a std::map.
    for (const auto& [id, channel] : registry_->channels)
      list.push_back({{"id", id}, {"name", channel.name}, {"importance", channel.importance}});
    request.resolver.resolve(std::move(list));
  });
  table.add(op::create_channel, [this](CommandRequest& request) {
    OperationArgs args(request);
    auto id = args.text("id", kMaxTitleBytes);
    if (!id) return request.resolver.reject(id.error());
    if (id->empty()) return request.resolver.reject(args.invalid("id", "a non-empty string"));
    auto name = args.text("name", kMaxTitleBytes);
    if (!name) return request.resolver.reject(name.error());
    if (name->empty()) return request.resolver.reject(args.invalid("name", "a non-empty string"));
    // Without importance the channel gets 3; a given value outside 0 to 5 is refused.
    std::int64_t importance = 3;
    if (args.has("importance")) {
      auto given = args.integer("importance", 0, 5);
      if (!given) return request.resolver.reject(given.error());
      importance = *given;
    }
    std::lock_guard lock(registry_->mutex);
    // The limit applies only to new ids: re-creating an existing channel overwrites its name and
    // importance even when 256 exist.
    if (!registry_->channels.contains(*id) && registry_->channels.size() >= kRegistryLimit)
      return request.resolver.reject(fmt::format("At most {} channels can exist", kRegistryLimit));
    registry_->channels[*id] = {*name, importance};
    request.resolver.resolve(nullptr);
  });
  table.add(op::delete_channel, [this](CommandRequest& request) {
    OperationArgs args(request);
    auto id = args.non_empty_string("id");
    if (!id) return request.resolver.reject(id.error());
    std::lock_guard lock(registry_->mutex);
    // Deleting an unknown channel is an error; notifications already built from it keep the
    // urgency they were given.
    if (registry_->channels.erase(*id) == 0) return request.resolver.reject(fmt::format("No channel {} exists", *id));
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell::gtk
