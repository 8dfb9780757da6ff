/*
 * Builds and splits command names of the form facility, separator, operation, and forms the allow-
 * and deny- permission names for one operation.
 */
#include "shell/acl/vocabulary.hpp"

namespace shell::acl::vocab {

std::string dispatch_name(std::string_view facility, std::string_view operation) {
  std::string name;
  name.reserve(facility.size() + 1 + operation.size());
  name.append(facility).push_back(dispatch_separator);
  name.append(operation);
  return name;
}

// Splits at the first separator, so an operation that holds further separators stays whole; a name
// without any answers nothing.
std::optional<DispatchParts> split_dispatch_name(std::string_view command) {
  const auto colon = command.find(dispatch_separator);
  if (colon == std::string_view::npos) return std::nullopt;
  return DispatchParts{command.substr(0, colon), command.substr(colon + 1)};
}

std::string allow_permission(std::string_view operation) { return std::string("allow-").append(operation); }

std::string deny_permission(std::string_view operation) { return std::string("deny-").append(operation); }

}  // namespace shell::acl::vocab
