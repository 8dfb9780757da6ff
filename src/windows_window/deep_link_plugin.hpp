#pragma once
// Links of the program's own schemes on Windows: the one this launch was
// started for, and those later launches hand over, sent to the program as
// "deep-link://new-url" and kept for "deep-link:get_current".
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace kelnir {

class WindowsDeepLink final : public shell::Plugin {
 public:
  static constexpr std::string_view kEvent = "deep-link://new-url";
  std::string_view name() const override { return "deep-link"; }
  shell::Status initialize(shell::AppHandle& app, const nlohmann::ordered_json& settings) override;
  shell::OperationTable operations() override;

  // A command line (program first) of this or a later launch.
  void receive_command_line(const shell::AppHandle& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;
  bool is_own_link(std::string_view text) const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace kelnir
