/*
 * Opens the session bus on a GLib worker thread so the main loop never waits for the lookup. The
 * connection lands in a holder that SessionBus and the task's data share, and the worker writes
 * into it.
 */
#include "session_bus.hpp"

#include "shell/boundary_guard.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {
using Shared = std::shared_ptr<GObjectPtr<GDBusConnection>>;
}  // namespace

void SessionBus::open_in_background() {
  // held_ is set before the lookup runs, so every later call returns here, even one made after a
  // failed lookup.
  if (held_) return;
  held_ = std::make_shared<GObjectPtr<GDBusConnection>>();
  auto* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  // The task data owns its own copy of the shared pointer, so the holder lives on while the worker
  // writes to it, even after this object is gone.
  g_task_set_task_data(task, hand_to_glib(std::make_unique<Shared>(held_)), destroy_user_data<Shared>);
  g_task_run_in_thread(
      task, +[](GTask* self, gpointer, gpointer data, GCancellable*) {
        shell::guard_boundary("session bus lookup", [data] {
          GError* error = nullptr;
          // On failure g_bus_get_sync returns null, so the holder stays empty.
          auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
          GErrorPtr owned(error);  // no bus: trays and notifications meet the same error and report it
          **static_cast<Shared*>(data) = std::move(bus);
        });
        g_task_return_boolean(self, TRUE);
      });
  g_object_unref(task);
}

}  // namespace shell::gtk::detail
