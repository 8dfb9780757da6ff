#pragma once
// Reads a page message's texts out of the JavaScript value WebKit hands over.
#include <jsc/jsc.h>

#include "shell/gtk/page_bridge.hpp"
#include "shell/result.hpp"

namespace shell::gtk::detail {

// The texts of a bridge message: one text (the envelope), or an array of the
// envelope and the long texts beside it, nothing else. Stops reading once
// the texts pass the message size cap. Main thread (the value lives there).
Result<bridge::MessageTexts> read_message_texts(JSCValue* value);

}  // namespace shell::gtk::detail
