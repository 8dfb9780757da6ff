#pragma once
// The dialog facility on Windows: message boxes through the back end and
// the open and save dialogs through the system's Common Item Dialog.
// Page calls ("dialog:<operation>"):
//   message {title?, message?, kind?: "info"|"warning"|"error"} -> true | false
//   open {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}
//        -> null (cancelled) | "path" | ["path", ...] (multiple)
//   save {title?, defaultPath?, filters?} -> null (cancelled) | "path"
#include <string_view>

#include "shell/app.hpp"

namespace shell::webview2 {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  OperationTable operations() override;
};

}  // namespace shell::webview2
