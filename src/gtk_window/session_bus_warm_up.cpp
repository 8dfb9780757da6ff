#include "session_bus_warm_up.hpp"

namespace kelnir {

SessionBusWarmUp::SessionBusWarmUp() {
  auto started = shell::DedicatedThread::start({"session-bus", 0}, [this] {
    // A failure is not ours to report: the tray, which needs the bus, says so.
    connection_ = shell::gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  });
  // No thread: the connection is made where it is first needed, as without this.
  if (started) thread_ = std::move(*started);
}

SessionBusWarmUp::~SessionBusWarmUp() { thread_.join(); }

}  // namespace kelnir
