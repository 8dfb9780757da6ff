#pragma once
// Placeholder: the permission records and the compiled grant table are
// completed by the permission-check work (shell/acl).
namespace shell::acl {
struct PermissionTable {};
}  // namespace shell::acl
