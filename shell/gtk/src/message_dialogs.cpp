/*
 * Message boxes for the back end, asked for from any thread. ask() waits for the answer, and
 * show() hands the box to the main loop. Each pending box's BoxAnswer is tracked weakly, so
 * abandon() can settle the ones still alive.
 */
#include "message_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <utility>

#include "shell/gtk/main_loop.hpp"

namespace shell::gtk::detail {

Result<bool> MessageDialogs::ask(const MessageDialogSpec& spec) {
  // On the main thread, waiting on a future would block the very loop that has to show the box, so
  // gtk_dialog_run runs the box in a nested loop instead.
  if (on_main_thread()) {
    GtkWidget* d = build_message_box(spec);
    const int response = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return confirming_response(response);
  }
  // The promise is shared so that the callback's copy keeps it alive however long the box stays
  // open.
  auto promise = std::make_shared<std::promise<Result<bool>>>();
  auto answer = promise->get_future();
  show(spec, [promise](Result<bool> a) { promise->set_value(std::move(a)); });
  return answer.get();
}

void MessageDialogs::show(MessageDialogSpec spec, Backend::DialogAnswered answered) {
  auto answer = std::make_shared<BoxAnswer>(std::move(answered));
  {
    std::lock_guard lock(mutex_);
    // settle() runs while the lock is held, so `answered` must not call back into show() or
    // abandon().
    if (loop_ended_()) return answer->settle(fail("the event loop has ended"));
    // Entries whose boxes have already answered are pruned here, which keeps the list from growing
    // with every box.
    std::erase_if(dialogs_, [](const auto& weak) { return weak.expired(); });
    dialogs_.push_back(answer);
  }
  // A task the loop drops without running releases the answer, which then
  // reports that the box could not be shown.
  post_to_main([answer = std::move(answer), spec = std::move(spec)] { show_message_box(spec, answer); });
}

void MessageDialogs::abandon() {
  std::lock_guard lock(mutex_);
  for (auto& weak : dialogs_)
    if (auto p = weak.lock()) p->settle(fail("the message box could not be shown"));
  dialogs_.clear();
}

}  // namespace shell::gtk::detail
