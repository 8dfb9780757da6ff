#pragma once
// Start at login on Windows: the per-user Run key's value named after the
// product, holding the program's command line with `args`. Operations:
// enable, disable, is_enabled.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kelnir {

class WindowsAutostart final : public shell::Plugin {
 public:
  explicit WindowsAutostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  shell::Status initialize(shell::AppHandle& app, const nlohmann::ordered_json& settings) override;
  shell::OperationTable operations() override;

 private:
  std::vector<std::string> args_;
  std::string value_name_;
};

}  // namespace kelnir
