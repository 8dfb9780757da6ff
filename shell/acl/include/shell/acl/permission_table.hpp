#pragma once
// The permission records of the application definition: the manifests that
// catalogue what each permission allows, and the resolved grant table that
// decides page requests.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl/pattern.hpp"

namespace shell::acl {

// Keyed tables compare bytes (std::less<> on strings), so iteration is in
// ascending byte order and lookups by string_view allocate nothing.
template <class V>
using KeyedTable = std::map<std::string, V, std::less<>>;

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // permission or set identifiers
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  KeyedTable<CommandPermission> permissions;
  KeyedTable<PermissionGroup> sets;
};

// Where a calling page must come from: our own embedded content, or a remote
// address matching one URL pattern.
class GrantContext {
 public:
  static GrantContext local() { return GrantContext{}; }
  static GrantContext remote(UrlPattern url) {
    GrantContext c;
    c.url_ = std::move(url);
    return c;
  }
  bool is_local() const { return !url_.has_value(); }
  const UrlPattern* url() const { return url_ ? &*url_ : nullptr; }

 private:
  std::optional<UrlPattern> url_;
};

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope;  // key into PermissionTable::command_scopes
};

struct ScopeLists {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

struct PermissionTable {
  KeyedTable<PermissionManifest> manifests;
  KeyedTable<std::vector<CommandGrant>> grants;           // command key -> entries
  KeyedTable<std::vector<CommandGrant>> denied_commands;  // consulted first
  std::map<std::uint64_t, ScopeLists> command_scopes;
  KeyedTable<ScopeLists> global_scopes;  // facility key -> lists
  bool has_own_manifest = false;
};

}  // namespace shell::acl
