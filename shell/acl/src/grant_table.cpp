/*
 * Builds a PermissionTable from permission manifests, capabilities and global scope lists. For
 * each capability, compile_group compiles its origins and label globs into one group of
 * CommandGrant entries. Resolver expands each permission reference the capability names into
 * concrete permissions: plain ids resolve in the own manifest, dispatch names in the named
 * manifest, and sets and default sets are expanded recursively. Each allowed or denied command of
 * each permission then receives a copy of the group, tagged with a command-scope index when the
 * permission carries scope lists. The first error of any step aborts the whole assembly.
 */
#include "shell/acl/grant_table.hpp"

#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

// Sets nest a few levels at most (the core group's default set reaches into
// other manifests); anything deeper is a cycle.
constexpr int max_set_depth = 16;

// Both members point into the manifests given to assemble_permission_table. They are used only
// before those manifests are moved into the result.
struct ResolvedPermission {
  std::string_view manifest_key;
  const CommandPermission* permission;
};

class Resolver {
 public:
  explicit Resolver(const KeyedTable<PermissionManifest>& manifests) : manifests_(manifests) {}

  // Appends every permission the reference stands for, in set order, with
  // repeats kept: each reference is one grant.
  Status resolve(std::string_view reference, std::vector<ResolvedPermission>& out) {
    // A dispatch name resolves in its named manifest; any other reference resolves in the own
    // manifest.
    const auto parts = vocab::split_dispatch_name(reference);
    if (parts) return resolve_in(parts->facility, parts->operation, 0, out);
    return resolve_in(vocab::own_manifest_key, reference, 0, out);
  }

 private:
  // Lookup order is the default set first (only when the manifest has one), then permissions, then
  // sets. Set members without a facility resolve in the set's own manifest, not in the own
  // manifest. depth counts set nesting, so a cycle ends with an error once depth passes 16 instead
  // of recursing without end.
  Status resolve_in(std::string_view key, std::string_view id, int depth, std::vector<ResolvedPermission>& out) {
    const std::string where = std::string(key) + ":" + std::string(id);
    if (depth > max_set_depth) return fail("permission set nesting too deep at " + where);
    const auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) {
      return fail("unknown permission manifest \"" + std::string(key) + "\"");
    }
    const auto& m = manifest->second;
    const PermissionGroup* group = nullptr;
    if (id == vocab::default_set && m.default_set) {
      group = &*m.default_set;
    } else if (const auto permission = m.permissions.find(id); permission != m.permissions.end()) {
      // manifest->first is the table's own key, so the view stays valid as long as the manifests
      // table does.
      out.push_back({manifest->first, &permission->second});
      return {};
    } else if (const auto set = m.sets.find(id); set != m.sets.end()) {
      group = &set->second;
    } else {
      return fail("unknown permission \"" + where + "\"");
    }
    for (const auto& member : group->members) {
      const auto parts = vocab::split_dispatch_name(member);
      auto status = parts ? resolve_in(parts->facility, parts->operation, depth + 1, out)
                          : resolve_in(manifest->first, member, depth + 1, out);
      // Stops at the first failing member. Permissions already appended stay in out, but the
      // caller aborts anyway.
      if (!status) return status;
    }
    return {};
  }

  const KeyedTable<PermissionManifest>& manifests_;
};

// Keeps the input order and fails on the first pattern that does not compile.
Result<std::vector<GlobPattern>> compile_globs(const std::vector<std::string>& texts) {
  std::vector<GlobPattern> patterns;
  patterns.reserve(texts.size());
  for (const auto& text : texts) {
    auto pattern = GlobPattern::compile(text);
    if (!pattern) return fail(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// One compiled group of entries for a capability: local first, then each
// remote pattern; copied into every key the capability reaches.
Result<std::vector<CommandGrant>> compile_group(const Capability& capability) {
  // A capability must name at least one origin and at least one label, or it could never match.
  if (!capability.local && capability.remote_urls.empty()) {
    return fail("a granted capability names no origin");
  }
  if (capability.windows.empty() && capability.webviews.empty()) {
    return fail("a granted capability names no window or web view");
  }
  auto windows = compile_globs(capability.windows);
  if (!windows) return fail(windows.error());
  auto webviews = compile_globs(capability.webviews);
  if (!webviews) return fail(webviews.error());
  std::vector<CommandGrant> group;
  // The local entry comes first, then one remote entry per URL in the listed order. Each entry
  // copies the compiled globs, and its scope is left empty for append_group to set.
  if (capability.local) group.push_back({GrantContext::local(), *windows, *webviews, {}});
  for (const auto& text : capability.remote_urls) {
    auto url = UrlPattern::compile(text);
    if (!url) return fail(url.error());
    group.push_back({GrantContext::remote(std::move(*url)), *windows, *webviews, {}});
  }
  return group;
}

// Commands of the own manifest are keyed by their bare name, and all others by their dispatch
// name. decide looks the incoming command up unchanged, so both kinds of key must be built this
// way.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == vocab::own_manifest_key) return std::string(command);
  return vocab::dispatch_name(manifest_key, command);
}

void append_group(std::vector<CommandGrant>& entries, const std::vector<CommandGrant>& group,
                  std::optional<std::uint64_t> scope) {
  for (const auto& entry : group) {
    entries.push_back(entry);
    // Each copy is given the permission's scope index, replacing the empty scope left by
    // compile_group.
    entries.back().scope = scope;
  }
}

}  // namespace

Result<PermissionTable> assemble_permission_table(KeyedTable<PermissionManifest> manifests,
                                                  std::span<const Capability> capabilities,
                                                  KeyedTable<ScopeLists> global_scopes) {
  PermissionTable table;
  Resolver resolver(manifests);
  // Capabilities are processed in order, so in each command's list the entries of earlier
  // capabilities come first and are found first by decide.
  for (const auto& capability : capabilities) {
    auto group = compile_group(capability);
    if (!group) return fail(group.error());
    // Refilled for each capability. A permission reached twice is appended twice and yields
    // duplicate entries.
    std::vector<ResolvedPermission> resolved;
    for (const auto& reference : capability.permissions) {
      if (auto status = resolver.resolve(reference, resolved); !status) return fail(status.error());
    }
    for (const auto& [manifest_key, permission] : resolved) {
      std::optional<std::uint64_t> scope;
      const bool has_commands = !permission->allowed_commands.empty() || !permission->denied_commands.empty();
      // Scope ids count up from the current size: the first scoped permission gets 0, the next 1,
      // and so on, with one id per resolved occurrence. Scope lists on a permission without
      // commands are not recorded. A missing side is stored as an empty list.
      if (has_commands && (permission->allowed_scope || permission->denied_scope)) {
        scope = table.command_scopes.size();
        table.command_scopes.emplace(*scope,
                                     ScopeLists{permission->allowed_scope.value_or(std::vector<nlohmann::json>{}),
                                                permission->denied_scope.value_or(std::vector<nlohmann::json>{})});
      }
      for (const auto& command : permission->allowed_commands) {
        append_group(table.grants[command_key(manifest_key, command)], *group, scope);
      }
      for (const auto& command : permission->denied_commands) {
        append_group(table.denied_commands[command_key(manifest_key, command)], *group, scope);
      }
    }
  }
  // Computed before the move that follows.
  table.has_own_manifest = manifests.contains(vocab::own_manifest_key);
  // Moved only after every ResolvedPermission built from these manifests has been used.
  table.manifests = std::move(manifests);
  table.global_scopes = std::move(global_scopes);
  return table;
}

}  // namespace shell::acl
