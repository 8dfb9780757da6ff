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
  table.add(op::version,
            [](CommandRequest& request) { request.resolver.resolve(app_version_text(request.app.context())); });
  table.add(op::name,
            [](CommandRequest& request) { request.resolver.resolve(request.app.context().identity.product_name); });
  table.add(op::identifier,
            [](CommandRequest& request) { request.resolver.resolve(request.app.context().identity.identifier); });
  table.add(op::shell_version, [](CommandRequest& request) { request.resolver.resolve(std::string(kShellVersion)); });
  // The Linux build ships as one self-contained installer program, which is
  // none of the package formats a bundle type names.
  table.add(op::bundle_type, [](CommandRequest& request) { request.resolver.resolve(nullptr); });
  table.add(op::supports_multiple_windows, [](CommandRequest& request) { request.resolver.resolve(true); });
  // Application events reach the page like other events.
  table.add(op::register_listener, listen_body());
  table.add(op::remove_listener, unlisten_body());
  return table;
}

}  // namespace shell::detail
