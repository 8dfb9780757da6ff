#pragma once
// Hands work to the GTK main loop. GTK and WebKit may only be touched on the
// thread that runs the loop; every other thread goes through these.
#include <functional>

namespace shell::gtk {

// Marks the calling thread as the one that runs the GTK main loop.
void mark_main_thread();
bool on_main_thread();

// Queues `task` to run once on the main loop. Safe from any thread, also from
// the main thread itself (then it runs on a later loop iteration). When the
// loop never runs the task again, it is dropped: its captures are destroyed
// without running it.
void post_to_main(std::function<void()> task);

// Runs `task` at once on the main thread, else queues it.
void run_on_main(std::function<void()> task);

}  // namespace shell::gtk
