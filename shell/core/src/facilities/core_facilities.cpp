#include "core_facilities.hpp"

#include "shell/acl/vocabulary.hpp"

namespace shell::detail {

Status add_core_facilities(FacilityTables& tables) {
  namespace facility = acl::vocab::facility;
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
