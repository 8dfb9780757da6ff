#pragma once
// Message boxes: how a box is laid out (its text wraps and scrolls, so the
// box never outgrows the screen and every button stays in reach) and how
// one box's answer reaches whoever asked for it, without a waiting thread.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>

#include "shell/backend.hpp"

namespace shell::gtk::detail {

// Main thread: a box without an owner window, not yet shown.
GtkWidget* build_message_box(const MessageDialogSpec& spec);
// True for the confirming responses (OK, Yes).
bool confirming_response(int response);

// The answer of one box, delivered once: the first settle() counts, and a
// box dropped before it could answer reports that it could not be shown.
class BoxAnswer {
 public:
  explicit BoxAnswer(Backend::DialogAnswered answered) : answered_(std::move(answered)) {}
  BoxAnswer(const BoxAnswer&) = delete;
  BoxAnswer& operator=(const BoxAnswer&) = delete;
  ~BoxAnswer();
  void settle(Result<bool> answer);

 private:
  std::mutex mutex_;
  Backend::DialogAnswered answered_;
};

// Main thread: shows the box; the user's answer goes to `answer`.
void show_message_box(const MessageDialogSpec& spec, std::shared_ptr<BoxAnswer> answer);

}  // namespace shell::gtk::detail
