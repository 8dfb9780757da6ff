#pragma once
// The core facilities: the shell's own page operations that no plugin
// provides. Each facility's table is built in its own file of this folder.
#include <cstdint>
#include <memory>

#include "image.hpp"
#include "page_resources.hpp"
#include "shell/facility.hpp"

namespace shell::detail {

OperationTable app_operations();
OperationTable event_operations();
// Registering and removing a page's listener ({event}, {event, id}); also the
// application facility's listener operations.
OperationBody listen_body();
OperationBody unlisten_body();
OperationTable image_operations();
OperationTable resources_operations();
OperationTable window_operations();
OperationTable webview_operations();
OperationTable menu_operations();
OperationTable path_operations();
OperationTable tray_operations();

// The resource id in argument `key`.
Result<PageResources::Rid> rid_arg(const OperationArgs& args, std::string_view key);
// The image the calling page holds under `rid`.
Result<std::shared_ptr<Image>> page_image(const CommandRequest& request, PageResources::Rid rid);

// `body` on the blocking pool, the request moved there with its arguments:
// for operations whose work or arguments grow with the input, so that
// neither reading, nor answering, nor freeing them holds the main thread.
OperationBody off_main_thread(OperationBody body);

// Adds every core facility's table.
Status add_core_facilities(FacilityTables& tables);

}  // namespace shell::detail
