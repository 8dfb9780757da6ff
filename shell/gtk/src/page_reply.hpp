#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/gtk/main_loop.hpp"

namespace shell::gtk::detail {

// The reply channel of one page message. Every reply travels as the text of
// the message's rejection, never as a JavaScript value: WebKit reads a
// returned value through the context it uses for page messages at the moment
// of the answer, and it replaces that context (with its VM) after some idle
// seconds, so a value made in the message's own context could be read
// through another VM, and keeping that context alive meant releasing a VM
// later at an arbitrary time; both crashed the program. A text needs no
// context. The reply object belongs to WebKit and is released on the main
// thread only.
class PageReply {
 public:
  explicit PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    auto release = [r = reply_] { webkit_script_message_reply_unref(r); };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }
  // Main thread. `json` is the reply (a JSON array, which the page's script
  // tells from a refusal); only the first answer counts.
  void answer(const std::string& json) { send(json.c_str()); }
  // Main thread. The message's promise rejects with `text`.
  void refuse(const char* text) { send(text); }

 private:
  void send(const char* text) {
    if (std::exchange(answered_, true)) return;
    webkit_script_message_reply_return_error_message(reply_, text);
  }

  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

}  // namespace shell::gtk::detail
