/*
 * Lists the program's 32 page commands as an enum, a name table indexed by that enum, and a
 * constexpr lookup from a requested name to its id. The enum order and the COMMAND_NAMES order
 * must match entry for entry, since command_name indexes the array by the enum's value.
 * match_command groups the ids by the length of their names, so a new command needs a new enum
 * value, its name at the same position, a raised COMMAND_COUNT and its id in the case for its
 * name's length.
 */
#pragma once
// The program's page commands and the exact match of a requested name.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace kelnir::commands {

// One byte wide; the values run from 0 to 31 in declaration order, and that order is the index
// into COMMAND_NAMES.
enum class CommandId : std::uint8_t {
  get_api_url,
  set_api_url,
  set_hub_url,
  drag_window,
  is_first_run,
  close_window,
  discover_hubs,
  print_receipt,
  list_printers,
  get_app_config,
  set_fernet_key,
  get_fernet_key,
  get_app_version,
  set_facility_id,
  save_hub_config,
  get_credentials,
  minimize_window,
  get_sidecar_port,
  set_sync_interval,
  store_credentials,
  clear_credentials,
  check_for_updates,
  get_update_status,
  set_deployment_mode,
  set_backup_interval,
  set_organization_id,
  get_installation_id,
  get_db_encryption_key,
  toggle_maximize_window,
  install_available_update,
  get_cloud_config_envelope,
  store_cloud_config_envelope,
};

// Must equal the number of enumerators: an initializer with more names fails to compile, and one
// with fewer leaves empty views at the end.
inline constexpr std::size_t COMMAND_COUNT = 32;

// Indexed by CommandId.
inline constexpr std::array<std::string_view, COMMAND_COUNT> COMMAND_NAMES = {
    "get_api_url",
    "set_api_url",
    "set_hub_url",
    "drag_window",
    "is_first_run",
    "close_window",
    "discover_hubs",
    "print_receipt",
    "list_printers",
    "get_app_config",
    "set_fernet_key",
    "get_fernet_key",
    "get_app_version",
    "set_facility_id",
    "save_hub_config",
    "get_credentials",
    "minimize_window",
    "get_sidecar_port",
    "set_sync_interval",
    "store_credentials",
    "clear_credentials",
    "check_for_updates",
    "get_update_status",
    "set_deployment_mode",
    "set_backup_interval",
    "set_organization_id",
    "get_installation_id",
    "get_db_encryption_key",
    "toggle_maximize_window",
    "install_available_update",
    "get_cloud_config_envelope",
    "store_cloud_config_envelope",
};

// No bounds check: `id` must be one of the enum's own values.
constexpr std::string_view command_name(CommandId id) { return COMMAND_NAMES[static_cast<std::size_t>(id)]; }

// The command whose name equals `name` byte for byte: no trimming, no case
// folding. One branch on the length, then at most five whole comparisons;
// nothing is allocated or hashed, since every page call passes through here.
constexpr std::optional<CommandId> match_command(std::string_view name) {
  using enum CommandId;
  // Compares only the ids of one length group, in the order given, and returns the first whose
  // name is equal.
  const auto any_of = [name](std::initializer_list<CommandId> group) -> std::optional<CommandId> {
    for (CommandId id : group)
      if (command_name(id) == name) return id;
    return std::nullopt;
  };
  // Example: "set_api_url" has 11 bytes, so only the four 11-byte names are compared, and the
  // second of them matches.
  switch (name.size()) {
    case 11:
      return any_of({get_api_url, set_api_url, set_hub_url, drag_window});
    case 12:
      return any_of({is_first_run, close_window});
    case 13:
      return any_of({discover_hubs, print_receipt, list_printers});
    case 14:
      return any_of({get_app_config, set_fernet_key, get_fernet_key});
    case 15:
      return any_of({get_app_version, set_facility_id, save_hub_config, get_credentials, minimize_window});
    case 16:
      return any_of({get_sidecar_port});
    case 17:
      return any_of({set_sync_interval, store_credentials, clear_credentials, check_for_updates, get_update_status});
    case 19:
      return any_of({set_deployment_mode, set_backup_interval, set_organization_id, get_installation_id});
    case 21:
      return any_of({get_db_encryption_key});
    case 22:
      return any_of({toggle_maximize_window});
    case 24:
      return any_of({install_available_update});
    case 25:
      return any_of({get_cloud_config_envelope});
    case 27:
      return any_of({store_cloud_config_envelope});
    default:
      return std::nullopt;  // 10 or fewer, 18, 20, 23, 26, 28 or more
  }
}

}  // namespace kelnir::commands
