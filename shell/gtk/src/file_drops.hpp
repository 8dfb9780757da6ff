#pragma once
// Files dragged onto a window from other programs. Left to the web view, a
// dropped file replaces the page with the file itself; here such a drag is
// the shell's: the page is told through its events instead
// (`drag-drop://enter`, `drag-drop://over`, `drag-drop://drop`,
// `drag-drop://leave`, see docs/page-api.md) and the page stays. Drags
// inside the page (text, its own draggable elements) stay the web view's.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace shell::gtk::detail {

// Hands one event and its payload to the window's page.
using DropEventSink = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// `report`: whether the page hears of the drag (the window definition's
// "accept files dropped onto the window"); the page is kept either way.
void route_file_drops(GtkWidget* view, bool report, DropEventSink sink);

}  // namespace shell::gtk::detail
