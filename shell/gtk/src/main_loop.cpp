/*
 * Records which thread runs the GTK loop and moves work onto it, as one-shot GLib idle sources or
 * as a direct call on that thread.
 */
#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/boundary_guard.hpp"
#include "user_data.hpp"

namespace shell::gtk {
namespace {

// A default id matches no thread, so on_main_thread is false everywhere until mark_main_thread
// runs.
std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
  shell::guard_boundary("main-loop task", [data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
  // The GLib source owns the heap copy; drop_task frees it whether or not it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task,
                  detail::hand_to_glib(std::make_unique<std::function<void()>>(std::move(task))),
                  detail::destroy_user_data<std::function<void()>>);
}

// On the main thread the task runs before this returns; elsewhere it runs later, from the loop.
void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

}  // namespace shell::gtk
