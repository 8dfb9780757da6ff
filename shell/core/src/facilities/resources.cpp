// Facility "resources": a page releases a native object it holds by id.
#include "app_core.hpp"
#include "core_facilities.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {

OperationTable resources_operations() {
  OperationTable table;
  table.add(acl::vocab::resources::close, [](CommandRequest& request) {
    OperationArgs args(request);
    auto rid = rid_arg(args, "rid");
    if (!rid) return request.resolver.reject(rid.error());
    if (auto closed = request.app.core()->resources.close(request.window.label(), *rid); !closed)
      return request.resolver.reject(closed.error());
    request.resolver.resolve(nullptr);
  });
  return table;
}

}  // namespace shell::detail
