#pragma once
// The permission catalogues of the window shell's facilities: one manifest
// per facility (the single-instance facility has none), plus the core group
// whose default set gathers the core facilities' default sets.
#include "shell/acl/permission_table.hpp"

namespace shell::acl {

// Keyed by facility key; built fresh on each call.
KeyedTable<PermissionManifest> facility_manifests();

}  // namespace shell::acl
