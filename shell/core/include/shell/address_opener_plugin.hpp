#pragma once
// The shell facility's rule of which addresses may be opened, and its page
// operation; each back end hands in how its desktop opens an address.
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell {

// Only web and mail addresses: anything else (file:, custom schemes, plain
// paths) could start programs. Control characters are refused too.
Status check_openable_address(const std::string& address);

// Opens http, https and mailto addresses with the user's default handler,
// without a command interpreter. Operation: open {path}.
class AddressOpenerPlugin : public Plugin {
 public:
  // Opens an address that check_openable_address has let through.
  using Opener = Status (*)(const std::string& address);

  explicit AddressOpenerPlugin(Opener open) : open_(open) {}
  std::string_view name() const override { return "shell"; }
  OperationTable operations() override;

 private:
  Opener open_;
};

}  // namespace shell
