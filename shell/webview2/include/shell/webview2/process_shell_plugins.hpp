#pragma once
// The process and shell facilities on Windows.
#include <string>

#include "shell/address_opener_plugin.hpp"
#include "shell/process_plugin.hpp"

namespace shell::webview2 {

using shell::ProcessPlugin;

// Opens checked addresses with the user's default handler (ShellExecute).
class ShellPlugin final : public AddressOpenerPlugin {
 public:
  ShellPlugin() : AddressOpenerPlugin(&ShellPlugin::open) {}
  static Status open(const std::string& address);
};

}  // namespace shell::webview2
