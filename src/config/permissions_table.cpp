/*
 * Builds the program's command permissions: its own manifest, with one allow permission per listed
 * command gathered into the default set, and the permission table that joins that manifest with
 * the shell's facility manifests. build_permission_table adds the own manifest beside the facility
 * ones and grants window "main" the names from granted_permissions. It also gives the file system
 * an empty global scope, then hands all three to assemble_permission_table. The helpers in the
 * unnamed namespace only spell names; the table is built in that final call.
 */
#include "permissions_table.hpp"

#include <array>
#include <string>
#include <vector>

#include "shell/acl/grant_table.hpp"
#include "shell/acl/manifests.hpp"
#include "shell/acl/vocabulary.hpp"

namespace kelnir::config {
namespace {

namespace v = shell::acl::vocab;
namespace fa = shell::acl::vocab::facility;

// The commands that get a permission. own_permission_manifest appends the default set's members in
// this order, and permitted_commands exposes this same array.
constexpr std::array<std::string_view, 28> commands_in_default_order{
    "get_sidecar_port",    "discover_hubs",         "get_app_version",
    "print_receipt",       "list_printers",         "get_api_url",
    "set_api_url",         "is_first_run",          "get_app_config",
    "set_deployment_mode", "set_sync_interval",     "set_backup_interval",
    "set_hub_url",         "set_facility_id",       "set_organization_id",
    "save_hub_config",     "get_db_encryption_key", "set_fernet_key",
    "get_fernet_key",      "get_installation_id",   "store_credentials",
    "get_credentials",     "clear_credentials",     "check_for_updates",
    "drag_window",         "minimize_window",       "toggle_maximize_window",
    "close_window"};

// Prefixes "allow-" and turns every underscore into a hyphen, leaving other characters as they
// are; for example, "get_sidecar_port" becomes "allow-get-sidecar-port".
std::string permission_id(std::string_view command) {
  std::string id = "allow-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// default_of names a facility's default set, and allow names one of its operations. Both pass the
// facility and a name to dispatch_name, so neither spells the combined form itself.
std::string default_of(std::string_view facility) { return v::dispatch_name(facility, v::default_set); }
std::string allow(std::string_view facility, std::string_view operation) {
  return v::dispatch_name(facility, v::allow_permission(operation));
}

// What window "main" may call: the program's own set, the core facilities'
// defaults, and the plugins' defaults with the further operations the page
// uses. Listing a permission that a default set already holds adds a
// further, identical grant.
std::vector<std::string> granted_permissions() {
  namespace w = v::window;
  // The first entry is the bare set name that own_permission_manifest gives its set, with no
  // facility prefix. It grants window "main" all 28 program commands; the remaining entries are
  // facility permissions.
  return {
      std::string(v::default_set),
      default_of(fa::core),
      default_of(fa::window),
      allow(fa::window, w::close),
      allow(fa::window, w::hide),
      allow(fa::window, w::maximize),
      allow(fa::window, w::minimize),
      allow(fa::window, w::set_title),
      allow(fa::window, w::show),
      default_of(fa::autostart),
      allow(fa::autostart, v::autostart::enable),
      allow(fa::autostart, v::autostart::disable),
      allow(fa::autostart, v::autostart::is_enabled),
      default_of(fa::deep_link),
      default_of(fa::dialog),
      allow(fa::dialog, v::dialog::message),
      allow(fa::dialog, v::dialog::ask_kind),
      allow(fa::dialog, v::dialog::open),
      allow(fa::dialog, v::dialog::save),
      default_of(fa::fs),
      allow(fa::fs, v::fs::exists),
      allow(fa::fs, v::fs::mkdir),
      allow(fa::fs, v::fs::read_text_file),
      allow(fa::fs, v::fs::write_text_file),
      default_of(fa::notification),
      allow(fa::notification, v::notification::is_permission_granted),
      allow(fa::notification, v::notification::request_permission),
      allow(fa::notification, v::notification::notify),
      default_of(fa::process),
      allow(fa::process, v::process::exit),
      allow(fa::process, v::process::restart),
      default_of(fa::shell),
      allow(fa::shell, v::shell::open),
      default_of(fa::updater),
      default_of(fa::window_state),
      allow(fa::window_state, v::window_state::restore_state),
      allow(fa::window_state, v::window_state::save_window_state),
  };
}

}  // namespace

// A view over the static array, so it stays valid for the whole run.
std::span<const std::string_view> permitted_commands() { return commands_in_default_order; }

shell::acl::PermissionManifest own_permission_manifest() {
  shell::acl::PermissionManifest manifest;
  shell::acl::PermissionGroup set{std::string(v::default_set), "", {}};
  // Each command adds one permission keyed by its id and one member of the set, so the set's
  // members and the permission keys match one for one.
  for (auto command : commands_in_default_order) {
    auto id = permission_id(command);
    set.members.push_back(id);
    // The permission records its id together with the command name exactly as it is written in the
    // array, underscores kept.
    manifest.permissions.emplace(id, shell::acl::CommandPermission{id, {}, {std::string(command)}, {}, {}, {}});
  }
  manifest.sets.emplace(set.identifier, std::move(set));
  return manifest;
}

shell::Result<shell::acl::PermissionTable> build_permission_table() {
  auto manifests = shell::acl::facility_manifests();
  // The own manifest goes in under its own key, next to the facility manifests.
  manifests.emplace(std::string(v::own_manifest_key), own_permission_manifest());

  // Grants apply to the local pages and to pages served from the loopback address on any port,
  // whether that address is written as the IP or as localhost.
  const shell::acl::Capability main_window{
      .windows = {"main"},
      .webviews = {},
      .local = true,
      .remote_urls = {"http://127.0.0.1:*", "http://localhost:*"},
      .permissions = granted_permissions(),
  };
  shell::acl::KeyedTable<shell::acl::ScopeLists> global_scopes;
  // The file system is given a global scope entry with empty lists.
  global_scopes.emplace(std::string(fa::fs), shell::acl::ScopeLists{});
  // A one-element span over the local capability, which only has to outlive this call.
  return shell::acl::assemble_permission_table(std::move(manifests), std::span(&main_window, 1),
                                               std::move(global_scopes));
}

}  // namespace kelnir::config
