#pragma once
// Assembly of the permission table: the application's grants are resolved
// against the manifests into one list of entries per command key, with every
// window, web-view and URL pattern compiled here, once.
#include <span>
#include <string>
#include <vector>

#include "shell/acl/permission_table.hpp"
#include "shell/result.hpp"

namespace shell::acl {

// The listed permissions, granted to pages in the matching windows or web
// views, from our own content (`local`) and from each remote URL pattern.
// A permission reference is "<manifest key>:<permission or set>", or a bare
// identifier for the application's own manifest; "<key>:default" names a
// manifest's default set. Set members refer within their manifest unless
// they carry a "<key>:" prefix.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Every reference of a granted permission adds one group of entries (local
// first, then the remote patterns in order) to each command it allows, and to
// `denied_commands` for each command it denies. A permission carrying scope
// values gets one `command_scopes` entry that its entries refer to.
// Fails on an unknown manifest or permission, a set cycle, a pattern that
// does not compile, or a capability that names no origin or no label.
Result<PermissionTable> assemble_permission_table(KeyedTable<PermissionManifest> manifests,
                                                  std::span<const Capability> capabilities,
                                                  KeyedTable<ScopeLists> global_scopes);

}  // namespace shell::acl
