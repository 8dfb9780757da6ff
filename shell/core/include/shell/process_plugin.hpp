#pragma once
// The process facility: the same on every platform, since it only asks the
// application to end or to start again.
#include <string_view>

#include "shell/app.hpp"

namespace shell {

// Ends the program with a code from 0 to 255, or restarts it. Operations:
// exit {code?}, restart.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  OperationTable operations() override;
};

}  // namespace shell
