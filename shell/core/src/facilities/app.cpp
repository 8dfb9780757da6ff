// Facility "app": what the page may learn about the application, and
// listeners for application events.
#include "app_core.hpp"
#include "core_facilities.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {
namespace op = acl::vocab::app;
}  // namespace

OperationTable app_operations() {
  OperationTable table;
  table.add(op::version, [](CommandRequest& request) { request.resolver.resolve(app_version_text(request.app.context())); });
  table.add(op::name, [](CommandRequest& request) { request.resolver.resolve(request.app.context().identity.product_name); });
  table.add(op::identifier, [](CommandRequest& request) { request.resolver.resolve(request.app.context().identity.identifier); });
  table.add(op::shell_version, [](CommandRequest& request) { request.resolver.resolve(std::string(kShellVersion)); });
  // The Linux build ships as one self-contained installer program, which is
  // none of the package formats a bundle type names.
  table.add(op::bundle_type, [](CommandRequest& request) { request.resolver.resolve(nullptr); });
  table.add(op::supports_multiple_windows, [](CommandRequest& request) { request.resolver.resolve(true); });
  table.add(op::register_listener, [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = args.non_empty_string("event");
    if (!event) return request.resolver.reject(args.invalid("event", "a non-empty event name"));
    auto id = request.app.core()->page_listeners.add(request.window.label(), *event);
    if (!id) return request.resolver.reject(id.error());
    request.resolver.resolve(*id);
  });
  table.add(op::remove_listener, [](CommandRequest& request) {
    OperationArgs args(request);
    auto event = args.non_empty_string("event");
    if (!event) return request.resolver.reject(args.invalid("event", "a non-empty event name"));
    auto id = args.integer("id", 1, INT64_MAX);
    if (!id) return request.resolver.reject(id.error());
    if (auto removed = request.app.core()->page_listeners.remove(request.window.label(), *event,
                                                                static_cast<std::uint64_t>(*id));
        !removed)
      return request.resolver.reject(removed.error());
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell::detail
