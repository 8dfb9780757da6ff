#pragma once
// The program's command permissions: its own manifest, and the permission
// table of the application definition, resolved from what the program grants
// its window against the window shell's facility manifests.
#include <span>
#include <string_view>

#include "shell/acl/permission_table.hpp"
#include "shell/result.hpp"

namespace kelnir::config {

// The commands that have a permission "allow-<command with hyphens>", in the
// order of the manifest's set "default".
std::span<const std::string_view> permitted_commands();

// 28 permissions, one per permitted command, and the set "default".
shell::acl::PermissionManifest own_permission_manifest();

// The whole table: the own manifest, the facility manifests, the grants of
// window "main" (embedded pages and the local server's pages) and the file
// system's global scope. Fails only when a pattern does not compile.
shell::Result<shell::acl::PermissionTable> build_permission_table();

}  // namespace kelnir::config
