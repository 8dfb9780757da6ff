#pragma once
// A facility that is registered in its place in the plugin order but offers
// no operations of its own yet (file system, self-update): its admitted
// operations are answered "Command {} not found" by the window shell.
#include <string>

#include "shell/app.hpp"

namespace kelnir {

class RegisteredFacility final : public shell::Plugin {
 public:
  explicit RegisteredFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace kelnir
