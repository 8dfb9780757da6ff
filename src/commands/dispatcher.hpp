#pragma once
// The program's one handler of page commands. The window shell calls it for
// every page call that passed the permission check; it matches the name
// among the program's 32 commands, reads the arguments in order, runs the
// body (inside the call, or as a task on the async runtime for the six
// background commands) and answers once. Returns false, answering nothing,
// when the name is none of the program's commands.
#include "commands/external_bodies.hpp"
#include "shell/invoke.hpp"

namespace kelnir::commands {

bool command_dispatcher(shell::CommandRequest& request, const ExternalBodies& bodies);
// The same with no external bodies: those commands are not available.
bool command_dispatcher(shell::CommandRequest& request);

// The handler to install with AppBuilder::invoke_handler.
shell::CommandHandler make_command_handler(ExternalBodies bodies);

// Wrappers of the synchronous commands: read the arguments in order, run the
// body and answer before returning (the two printing commands read their
// argument and leave the body and the answer to a task). The first argument
// that cannot be read rejects the call; the body does not run then.
void invoke_get_api_url(shell::CommandRequest& request);
void invoke_set_api_url(shell::CommandRequest& request);
void invoke_set_hub_url(shell::CommandRequest& request);
void invoke_drag_window(shell::CommandRequest& request);
void invoke_is_first_run(shell::CommandRequest& request);
void invoke_close_window(shell::CommandRequest& request);
void invoke_print_receipt(shell::CommandRequest& request, const ExternalBodies& bodies);
void invoke_list_printers(shell::CommandRequest& request, const ExternalBodies& bodies);
void invoke_get_app_config(shell::CommandRequest& request);
void invoke_set_fernet_key(shell::CommandRequest& request);
void invoke_get_fernet_key(shell::CommandRequest& request);
void invoke_get_app_version(shell::CommandRequest& request);
void invoke_set_facility_id(shell::CommandRequest& request);
void invoke_save_hub_config(shell::CommandRequest& request);
void invoke_get_credentials(shell::CommandRequest& request);
void invoke_minimize_window(shell::CommandRequest& request);
void invoke_get_sidecar_port(shell::CommandRequest& request);
void invoke_set_sync_interval(shell::CommandRequest& request);
void invoke_store_credentials(shell::CommandRequest& request);
void invoke_clear_credentials(shell::CommandRequest& request);
void invoke_set_deployment_mode(shell::CommandRequest& request);
void invoke_set_backup_interval(shell::CommandRequest& request);
void invoke_set_organization_id(shell::CommandRequest& request);
void invoke_get_installation_id(shell::CommandRequest& request);
void invoke_get_db_encryption_key(shell::CommandRequest& request);
void invoke_toggle_maximize_window(shell::CommandRequest& request);
void invoke_get_cloud_config_envelope(shell::CommandRequest& request);
void invoke_store_cloud_config_envelope(shell::CommandRequest& request);

}  // namespace kelnir::commands
