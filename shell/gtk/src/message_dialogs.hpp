#pragma once
// The back end's message boxes: asked from any thread, shown on the main
// loop, and answered even when the loop ends before a box could answer.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/backend.hpp"
#include "message_box.hpp"

namespace shell::gtk::detail {

class MessageDialogs {
 public:
  // `loop_ended` tells whether the main loop has ended for good, so a new
  // box could never be shown.
  explicit MessageDialogs(std::function<bool()> loop_ended) : loop_ended_(std::move(loop_ended)) {}

  // Shows a box and waits for its answer (true for the confirming buttons).
  Result<bool> ask(const MessageDialogSpec& spec);
  // Shows a box; `answered` gets its answer once.
  void show(MessageDialogSpec spec, Backend::DialogAnswered answered);
  // Boxes still open or waiting to be shown answer that they could not be.
  void abandon();

 private:
  std::function<bool()> loop_ended_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<BoxAnswer>> dialogs_;
};

}  // namespace shell::gtk::detail
