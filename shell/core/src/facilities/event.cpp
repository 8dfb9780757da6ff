// Facility "event": events between pages and the native side. A page's
// listeners are registered here (listen/unlisten) as well as on the page.
#include "app_core.hpp"
#include "core_facilities.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::event;

// A missing event name and an empty one give the same rejection message.
Result<std::string> event_name(const OperationArgs& args) {
  auto event = args.string("event");
  if (!event || event->empty()) return fail(args.invalid("event", "a non-empty event name"));
  return event;
}

// The payload, taken out of the request rather than copied: it may be tens
// of megabytes, and this runs on the main thread.
std::shared_ptr<const nlohmann::json> take_payload(CommandRequest& request) {
  // A body that is not JSON, is not an object, or has no "payload" key gives a default JSON value,
  // which is null.
  auto* body = std::get_if<nlohmann::json>(&request.body);
  if (!body || !body->is_object()) return std::make_shared<const nlohmann::json>();
  const auto it = body->find("payload");
  if (it == body->end()) return std::make_shared<const nlohmann::json>();
  // Moving out empties the request's payload, so it must not be read again after this call.
  return std::make_shared<const nlohmann::json>(std::move(*it));
}

}  // namespace

OperationBody listen_body() {
  return [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = event_name(args);
    if (!event) return request.resolver.reject(event.error());
    // Listeners are recorded under the calling window's label, so removal must come from the same
    // window.
    auto id = request.app.core()->page_listeners.add(request.window.label(), *event);
    if (!id) return request.resolver.reject(id.error());
    request.resolver.resolve(*id);
  };
}

OperationBody unlisten_body() {
  return [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = event_name(args);
    if (!event) return request.resolver.reject(event.error());
    // Ids run from 1 to INT64_MAX; 0 and negative values are rejected before any removal is tried.
    auto id = args.integer("id", 1, INT64_MAX);
    if (!id) return request.resolver.reject(id.error());
    if (auto removed =
            request.app.core()->page_listeners.remove(request.window.label(), *event, static_cast<std::uint64_t>(*id));
        !removed)
      return request.resolver.reject(removed.error());
    request.resolver.resolve(nullptr);
  };
}

OperationTable event_operations() {
  OperationTable table;
  table.add(op::listen, listen_body());
  table.add(op::unlisten, unlisten_body());
  table.add(op::emit, [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = event_name(args);
    if (!event) return request.resolver.reject(event.error());
    request.app.core()->emit_page_event(*event, take_payload(request));
    request.resolver.resolve(nullptr);
  });
  table.add(op::emit_to, [](CommandRequest& request) {
    OperationArgs args(request);
    auto target = args.non_empty_string("target");
    // The target is checked before the event name, so a request missing both reports the target.
    if (!target) return request.resolver.reject(args.invalid("target", "the label of a window"));
    auto event = event_name(args);
    if (!event) return request.resolver.reject(event.error());
    auto core = request.app.core();
    auto slot = core->find_window(*target);
    // The window is looked up before take_payload runs, so an unknown target leaves the payload in
    // the request and nothing is emitted.
    if (!slot) return request.resolver.reject("Window " + *target + " not found");
    // Passing the slot sends the event to that one window, unlike the emit operation above, which
    // passes none.
    core->emit_page_event(*event, take_payload(request), slot);
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell::detail
