#pragma once
// The process and shell facilities on Windows.
#include <string>

#include "shell/app.hpp"

namespace shell::webview2 {

// Ends the program with a code from 0 to 255, or restarts it. Operations:
// exit {code?}, restart.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  OperationTable operations() override;
};

// Opens http, https and mailto addresses with the user's default handler,
// without a command interpreter. Operation: open {path}.
class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  OperationTable operations() override;
  static Status open(const std::string& address);
};

}  // namespace shell::webview2
