#include "session_bus_warm_up.hpp"

#include <system_error>

namespace kelnir {

SessionBusWarmUp::SessionBusWarmUp() {
  try {
    thread_ = std::thread([this] {
      // A failure is not ours to report: the tray, which needs the bus, says so.
      connection_ = shell::gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    });
  } catch (const std::system_error&) {
    // No thread: the connection is made where it is first needed, as without this.
  }
}

SessionBusWarmUp::~SessionBusWarmUp() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace kelnir
