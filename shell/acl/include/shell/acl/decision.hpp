#pragma once
// The check every page request passes before a program command or a facility
// operation sees it.
#include <string>
#include <string_view>

#include "shell/acl/permission_table.hpp"

namespace shell::acl {

// The calling page: our own app content, or a remote page by its top-level
// address. Holds a view; the address must outlive the decision call.
class Origin {
 public:
  static Origin local() { return Origin{true, {}}; }
  static Origin remote(std::string_view address) { return Origin{false, address}; }
  bool is_local() const { return local_; }
  std::string_view address() const { return address_; }

 private:
  Origin(bool local, std::string_view address) : local_(local), address_(address) {}
  bool local_;
  std::string_view address_;
};

enum class Verdict {
  admitted,  // a grant entry matched
  exempt,    // passes without a grant (the internal channel fetch, or an
             // untested program command from app content)
  refused,
};

struct Decision {
  Verdict verdict = Verdict::refused;
  const CommandGrant* grant = nullptr;        // first matching entry (admitted)
  const ScopeLists* command_scope = nullptr;  // scope it references, if any
  const ScopeLists* global_scope = nullptr;   // the facility's global scope, if any

  bool allowed() const { return verdict != Verdict::refused; }
};

// Decides one request; compiles nothing, and reads a remote page's address
// once, with the shell's URL reader.
// `command` is the name as the page sent it: a program command, or
// "<facility>:<operation>" for a facility operation.
Decision decide(const PermissionTable& table, const Origin& origin, std::string_view window_label,
                std::string_view webview_label, std::string_view command);

// "Command {} not allowed by ACL", the rejection of a refused request.
std::string refusal_text(std::string_view command);

}  // namespace shell::acl
