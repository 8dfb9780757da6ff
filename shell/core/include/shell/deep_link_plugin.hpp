#pragma once
// Links of the program's own schemes (settings {"desktop": {"schemes":
// [...]}}), the same on every platform. A start with exactly one such link
// as its argument keeps it as the current link and emits
// "deep-link://new-url" with [link]; so does a later launch forwarded by the
// single-instance facility. Operation: get_current.
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell {

class DeepLinkPlugin : public Plugin {
 public:
  static constexpr std::string_view kEvent = "deep-link://new-url";
  // This launch's command line (program first), from the back end.
  using CommandLine = std::vector<std::string> (*)();

  explicit DeepLinkPlugin(CommandLine launch) : launch_(launch) {}
  std::string_view name() const override { return "deep-link"; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override;
  OperationTable operations() override;

  // A command line (program first) of this or a later launch.
  void receive_command_line(const AppHandle& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;
  bool is_own_link(std::string_view text) const;

 private:
  CommandLine launch_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace shell
