/*
 * Registers the core facility tables and wraps operation bodies so that they run on the runtime's
 * blocking pool.
 */
#include "core_facilities.hpp"

#include "shell/acl/vocabulary.hpp"
#include "shell/runtime.hpp"

namespace shell::detail {

OperationBody off_main_thread(OperationBody body) {
  // The body sits behind a shared_ptr, so each call's task refers to the same body without copying
  // it.
  return [body = std::make_shared<OperationBody>(std::move(body))](CommandRequest& request) {
    // The window shell keeps its own share of the answer channel, so the
    // channel, window and application are shared, the body moved.
    request.app.runtime().spawn_blocking(
        [body, owned = CommandRequest{request.command, std::move(request.body), request.window, request.app,
                                      request.resolver}]() mutable { (*body)(owned); });
  };
}

Status add_core_facilities(FacilityTables& tables) {
  namespace facility = acl::vocab::facility;
  // Tables are added in this order; the first failure is returned, and the facilities after it are
  // not added.
  if (auto s = tables.add(facility::app, app_operations()); !s) return s;
  if (auto s = tables.add(facility::event, event_operations()); !s) return s;
  if (auto s = tables.add(facility::image, image_operations()); !s) return s;
  if (auto s = tables.add(facility::resources, resources_operations()); !s) return s;
  if (auto s = tables.add(facility::window, window_operations()); !s) return s;
  if (auto s = tables.add(facility::webview, webview_operations()); !s) return s;
  if (auto s = tables.add(facility::menu, menu_operations()); !s) return s;
  if (auto s = tables.add(facility::path, path_operations()); !s) return s;
  if (auto s = tables.add(facility::tray, tray_operations()); !s) return s;
  return {};
}

}  // namespace shell::detail
