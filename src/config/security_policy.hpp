#pragma once
#include <string>

#include "constants.hpp"
#include "shell/context.hpp"

namespace kelnir::config {

// The content-security policy for the program's own pages: eight directives
// joined by "; ", no trailing separator.
std::string content_security_policy(const CspDomains& domains);

// The policy plus the shell's protection switches: all off except the policy
// itself and the global page-script object.
shell::SecurityPolicy security_policy(const CspDomains& domains);

}  // namespace kelnir::config
