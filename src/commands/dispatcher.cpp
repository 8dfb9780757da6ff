/*
 * Routes each matched page command to its wrapper. Settings, key, credential, window, version and
 * port commands read their arguments, run their body and answer inside the call. Hub discovery,
 * printing and the three update commands run on the blocking pool in a bounded lane and answer
 * from there. Arguments are read in the order the body takes them, and the first unreadable one
 * answers the error. An external body is checked only after the arguments, and an empty one
 * answers the not-available text. A handler's ExternalBodies is only read, and each task copies
 * the one body it needs.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "commands/answers.hpp"
#include "commands/arguments.hpp"
#include "commands/command_names.hpp"
#include "commands/page_pacer.hpp"
#include "commands/window_commands.hpp"
#include "settings/commands.hpp"
#include "settings/config_format.hpp"
#include "settings/data_folder.hpp"
#include "sidecar/sidecar_state.hpp"

namespace kelnir::commands {
namespace {

using shell::CommandRequest;

// The `app` argument as the settings bodies take it: the per-user folder
// found through the application's path resolver.
settings::DataFolder app_folder(const CommandRequest& request) { return settings::DataFolder::of(request.app.path()); }

// The long-running commands' lanes of the blocking pool: each runs at most
// `running` calls at once and lets at most `waiting` more wait their turn,
// so a page that starts hundreds of them leaves pool threads for every
// other call. Far beyond what a page needs.
struct TaskLane {
  // The lane's key on the runtime's blocking pool; lanes that share a key count their calls
  // together.
  std::string_view name;
  std::string_view what;  // for the refusal
  // running: calls at once; waiting: calls queued behind those. When spawn_blocking_in_lane does
  // not take a task, start_task answers with these two numbers.
  shell::AsyncRuntime::LaneLimits limits;
};
constexpr TaskLane kDiscoveryLane{"discover_hubs", "hub discoveries", {16, 256}};
// Shared by print_receipt and list_printers, so at most four printing calls of both kinds together
// run at once.
constexpr TaskLane kPrintingLane{"printing", "printing calls", {4, 64}};
// Shared by check_for_updates, get_update_status and install_available_update.
constexpr TaskLane kUpdateLane{"updates", "update calls", {4, 256}};

// Hub discovery broadcasts of one page are at least this far apart.
constexpr auto kDiscoveryBroadcastInterval = std::chrono::milliseconds(50);

// One pacer for the whole program, built on first use, so discoveries from every window are paced
// against the same per-page table.
PagePacer& discovery_pacer() {
  static PagePacer pacer(kDiscoveryBroadcastInterval);
  return pacer;
}

// Moves the request into a task on the async runtime; the task reads the
// arguments, runs the body and answers. The window shell keeps its own share
// of the answer channel, so the channel, window and application are shared,
// not taken from it. The task bodies wait on the network, the printing
// system, a time-out or the user, so they run on the blocking pool, in their
// lane, and never hold a worker.
void start_task(CommandRequest& request, const TaskLane& lane, std::function<void(CommandRequest&)> run) {
  // The body is moved out of the caller's request. The command name, window, app and resolver are
  // passed as they are, not moved, so the refusal path below can still answer through
  // request.resolver.
  auto owned = std::make_shared<CommandRequest>(
      CommandRequest{request.command, std::move(request.body), request.window, request.app, request.resolver});
  // The lambda holds the shared_ptr, so the request outlives this call for as long as the task
  // runs.
  const bool taken = request.app.runtime().spawn_blocking_in_lane(
      lane.name, lane.limits, [owned = std::move(owned), run = std::move(run)] { run(*owned); });
  // The refusal is answered here, synchronously, for example "Too many printing calls at once: at
  // most 4 run and 64 wait; try again when one has finished".
  if (!taken)
    answer_error(request.resolver,
                 fmt::format("Too many {} at once: at most {} run and {} wait; try again when one has finished",
                             lane.what, lane.limits.running, lane.limits.waiting));
}

void run_discover_hubs(CommandRequest& request, const ExternalBodies::Discover& body) {
  constexpr std::string_view command = "discover_hubs";
  // Read before the body is checked, so a malformed timeoutMs is reported even in a build without
  // discovery. Absent or null is passed on as nullopt.
  auto timeout = read_optional_u64(request.body, command, "timeoutMs");
  if (!timeout) return answer_error(request.resolver, std::move(timeout.error()));
  if (!body) return answer_error(request.resolver, not_available_text(command));
  // Sleeps this pool thread until the window's next 50 ms turn. Only calls that got past both
  // checks take a turn, so rejected calls never push back the page's later discoveries.
  discovery_pacer().wait_turn(request.window.label());
  auto hubs = body(request.app, *timeout);
  if (!hubs) return answer_error(request.resolver, std::move(hubs.error()));
  answer_json_text(request.resolver, *hubs);
}

void run_check_for_updates(CommandRequest& request, const ExternalBodies::CheckForUpdates& body) {
  if (!body) return answer_error(request.resolver, not_available_text("check_for_updates"));
  // The body returns nothing: once it has run to its end the page gets null, whatever the check
  // found.
  body(request.app);
  answer_json(request.resolver, nullptr);
}

void run_get_update_status(CommandRequest& request, const ExternalBodies::StatusQuery& body) {
  if (!body) return answer_error(request.resolver, not_available_text("get_update_status"));
  auto status = body(request.app);
  if (!status) return answer_error(request.resolver, std::move(status.error()));
  answer_json_text(request.resolver, *status);
}

void run_install_available_update(CommandRequest& request, const ExternalBodies::InstallUpdate& body) {
  if (!body) return answer_error(request.resolver, not_available_text("install_available_update"));
  auto installed = body(request.app);
  // An installer that took over has ended the program: the page hears nothing more.
  if (request.app.runtime().is_shut_down()) return;
  answer(request.resolver, std::move(installed));
}

}  // namespace

// The command name goes in unquoted, for example "Command list_printers is not available in this
// build".
std::string not_available_text(std::string_view command) {
  return fmt::format("Command {} is not available in this build", command);
}

// --- settings ---

void invoke_get_api_url(CommandRequest& request) {
  answer(request.resolver, settings::get_api_url(app_folder(request)));
}

void invoke_set_api_url(CommandRequest& request) {
  // The folder is resolved before the argument is read, as in every setter here. A bad url answers
  // the argument error and the settings body is never called.
  const auto folder = app_folder(request);
  auto url = read_text(request.body, "set_api_url", "url");
  if (!url) return answer_error(request.resolver, std::move(url.error()));
  answer(request.resolver, settings::set_api_url(folder, *url));
}

void invoke_set_hub_url(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto url = read_text(request.body, "set_hub_url", "url");
  if (!url) return answer_error(request.resolver, std::move(url.error()));
  answer(request.resolver, settings::set_hub_url(folder, *url));
}

void invoke_is_first_run(CommandRequest& request) {
  answer(request.resolver, settings::is_first_run(app_folder(request)));
}

void invoke_get_app_config(CommandRequest& request) {
  auto config = settings::get_app_config(app_folder(request));
  if (!config) return answer_error(request.resolver, std::move(config.error()));
  answer_json_text(request.resolver, settings::serialize_app_config(*config));
}

void invoke_set_facility_id(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto facility_id = read_text(request.body, "set_facility_id", "facilityId");
  if (!facility_id) return answer_error(request.resolver, std::move(facility_id.error()));
  answer(request.resolver, settings::set_facility_id(folder, *facility_id));
}

void invoke_save_hub_config(CommandRequest& request) {
  constexpr std::string_view command = "save_hub_config";
  const auto folder = app_folder(request);
  // The three texts are read in the body's order and the first failure answers alone: a missing
  // hubUrl is reported even when facilityId is missing too.
  auto hub_url = read_text(request.body, command, "hubUrl");
  if (!hub_url) return answer_error(request.resolver, std::move(hub_url.error()));
  auto facility_id = read_text(request.body, command, "facilityId");
  if (!facility_id) return answer_error(request.resolver, std::move(facility_id.error()));
  auto organization_id = read_text(request.body, command, "organizationId");
  if (!organization_id) return answer_error(request.resolver, std::move(organization_id.error()));
  answer(request.resolver, settings::save_hub_config(folder, *hub_url, *facility_id, *organization_id));
}

void invoke_set_sync_interval(CommandRequest& request) {
  const auto folder = app_folder(request);
  // No range is checked here; the unsigned value goes to the settings body as read.
  auto seconds = read_u64(request.body, "set_sync_interval", "seconds");
  if (!seconds) return answer_error(request.resolver, std::move(seconds.error()));
  answer(request.resolver, settings::set_sync_interval(folder, *seconds));
}

void invoke_set_deployment_mode(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto mode = read_deployment_mode(request.body, "set_deployment_mode", "mode");
  if (!mode) return answer_error(request.resolver, std::move(mode.error()));
  answer(request.resolver, settings::set_deployment_mode(folder, *mode));
}

void invoke_set_backup_interval(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto minutes = read_u64(request.body, "set_backup_interval", "minutes");
  if (!minutes) return answer_error(request.resolver, std::move(minutes.error()));
  answer(request.resolver, settings::set_backup_interval(folder, *minutes));
}

void invoke_set_organization_id(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto organization_id = read_text(request.body, "set_organization_id", "organizationId");
  if (!organization_id) return answer_error(request.resolver, std::move(organization_id.error()));
  answer(request.resolver, settings::set_organization_id(folder, *organization_id));
}

void invoke_get_installation_id(CommandRequest& request) {
  answer(request.resolver, settings::get_installation_id(app_folder(request)));
}

// --- keys and credentials ---

void invoke_set_fernet_key(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto key = read_text(request.body, "set_fernet_key", "key");
  if (!key) return answer_error(request.resolver, std::move(key.error()));
  answer(request.resolver, settings::set_fernet_key(folder, *key));
}

void invoke_get_fernet_key(CommandRequest& request) {
  answer(request.resolver, settings::get_fernet_key(app_folder(request)));
}

void invoke_get_credentials(CommandRequest& request) {
  answer(request.resolver, settings::get_credentials(app_folder(request)));
}

void invoke_store_credentials(CommandRequest& request) {
  constexpr std::string_view command = "store_credentials";
  const auto folder = app_folder(request);
  auto username = read_text(request.body, command, "username");
  if (!username) return answer_error(request.resolver, std::move(username.error()));
  auto password = read_text(request.body, command, "password");
  if (!password) return answer_error(request.resolver, std::move(password.error()));
  answer(request.resolver, settings::store_credentials(folder, *username, *password));
}

void invoke_clear_credentials(CommandRequest& request) {
  answer(request.resolver, settings::clear_credentials(app_folder(request)));
}

void invoke_get_db_encryption_key(CommandRequest& request) {
  answer(request.resolver, settings::get_db_encryption_key(app_folder(request)));
}

void invoke_get_cloud_config_envelope(CommandRequest& request) {
  answer(request.resolver, settings::get_cloud_config_envelope(app_folder(request)));
}

void invoke_store_cloud_config_envelope(CommandRequest& request) {
  const auto folder = app_folder(request);
  auto envelope = read_text(request.body, "store_cloud_config_envelope", "envelope");
  if (!envelope) return answer_error(request.resolver, std::move(envelope.error()));
  answer(request.resolver, settings::store_cloud_config_envelope(folder, *envelope));
}

// --- window, version, server port ---

void invoke_drag_window(CommandRequest& request) { answer(request.resolver, drag_window(request.window)); }

void invoke_close_window(CommandRequest& request) { answer(request.resolver, close_window(request.window)); }

void invoke_minimize_window(CommandRequest& request) { answer(request.resolver, minimize_window(request.window)); }

void invoke_toggle_maximize_window(CommandRequest& request) {
  answer(request.resolver, toggle_maximize_window(request.window));
}

void invoke_get_app_version(CommandRequest& request) { answer_json(request.resolver, get_app_version(request.app)); }

void invoke_get_sidecar_port(CommandRequest& request) {
  // Looks up the SidecarState registered with the application. When none was registered, the page
  // gets the not-managed text.
  auto state = read_state<sidecar::SidecarState>(request, "get_sidecar_port");
  if (!state) return answer_error(request.resolver, std::move(state.error()));
  // Dereferenced twice: first the Result, then the shared_ptr it holds.
  answer_json(request.resolver, sidecar::get_sidecar_port(**state));
}

// --- printing ---

// Both wait on the printing system, which may not answer for a long time:
// the body runs as a task, so the window and every other command go on.
// The argument is still read first, in the call.
void invoke_print_receipt(CommandRequest& request, const ExternalBodies& bodies) {
  constexpr std::string_view command = "print_receipt";
  // Read in the call, before any task starts: a bad payload is rejected at once and never takes a
  // printing lane slot.
  auto payload = read_print_receipt_payload(request.body, command, "payload");
  if (!payload) return answer_error(request.resolver, std::move(payload.error()));
  if (!bodies.print_receipt) return answer_error(request.resolver, not_available_text(command));
  // The payload is moved into the task; `mutable` lets it be moved again into the body, which
  // takes it by value.
  start_task(request, kPrintingLane,
             [body = bodies.print_receipt, payload = std::move(*payload)](CommandRequest& r) mutable {
               // No error branch: the print body returns a text in every case, printing failures
               // included.
               answer_json_text(r.resolver, body(std::move(payload)));
             });
}

void invoke_list_printers(CommandRequest& request, const ExternalBodies& bodies) {
  if (!bodies.list_printers) return answer_error(request.resolver, not_available_text("list_printers"));
  // There is no argument to read, so the empty-body check is the only work done in the call.
  start_task(request, kPrintingLane, [body = bodies.list_printers](CommandRequest& r) {
    auto printers = body();
    if (!printers) return answer_error(r.resolver, std::move(printers.error()));
    answer_json_text(r.resolver, *printers);
  });
}

// --- the dispatcher ---

bool command_dispatcher(CommandRequest& request, const ExternalBodies& bodies) {
  // The match is exact: "Get_api_url" or "get_api_url " returns false.
  const auto id = match_command(request.command);
  if (!id) return false;
  // There is no default, so a new enumerator left out here is flagged only by the compiler's
  // switch warning, if that warning is on.
  switch (*id) {
    using enum CommandId;
    case get_api_url:
      invoke_get_api_url(request);
      break;
    case set_api_url:
      invoke_set_api_url(request);
      break;
    case set_hub_url:
      invoke_set_hub_url(request);
      break;
    case drag_window:
      invoke_drag_window(request);
      break;
    case is_first_run:
      invoke_is_first_run(request);
      break;
    case close_window:
      invoke_close_window(request);
      break;
    case print_receipt:
      invoke_print_receipt(request, bodies);
      break;
    case list_printers:
      invoke_list_printers(request, bodies);
      break;
    case get_app_config:
      invoke_get_app_config(request);
      break;
    case set_fernet_key:
      invoke_set_fernet_key(request);
      break;
    case get_fernet_key:
      invoke_get_fernet_key(request);
      break;
    case get_app_version:
      invoke_get_app_version(request);
      break;
    case set_facility_id:
      invoke_set_facility_id(request);
      break;
    case save_hub_config:
      invoke_save_hub_config(request);
      break;
    case get_credentials:
      invoke_get_credentials(request);
      break;
    case minimize_window:
      invoke_minimize_window(request);
      break;
    case get_sidecar_port:
      invoke_get_sidecar_port(request);
      break;
    case set_sync_interval:
      invoke_set_sync_interval(request);
      break;
    case store_credentials:
      invoke_store_credentials(request);
      break;
    case clear_credentials:
      invoke_clear_credentials(request);
      break;
    case set_deployment_mode:
      invoke_set_deployment_mode(request);
      break;
    case set_backup_interval:
      invoke_set_backup_interval(request);
      break;
    case set_organization_id:
      invoke_set_organization_id(request);
      break;
    case get_installation_id:
      invoke_get_installation_id(request);
      break;
    case get_db_encryption_key:
      invoke_get_db_encryption_key(request);
      break;
    case toggle_maximize_window:
      invoke_toggle_maximize_window(request);
      break;
    case get_cloud_config_envelope:
      invoke_get_cloud_config_envelope(request);
      break;
    case store_cloud_config_envelope:
      invoke_store_cloud_config_envelope(request);
      break;
    // The four background commands check their body inside the task, so an empty body still takes
    // a lane slot before it answers not available from the pool.
    case discover_hubs:
      start_task(request, kDiscoveryLane,
                 [body = bodies.discover_hubs](CommandRequest& r) { run_discover_hubs(r, body); });
      break;
    case check_for_updates:
      start_task(request, kUpdateLane,
                 [body = bodies.check_for_updates](CommandRequest& r) { run_check_for_updates(r, body); });
      break;
    case get_update_status:
      start_task(request, kUpdateLane,
                 [body = bodies.get_update_status](CommandRequest& r) { run_get_update_status(r, body); });
      break;
    case install_available_update:
      start_task(request, kUpdateLane, [body = bodies.install_available_update](CommandRequest& r) {
        run_install_available_update(r, body);
      });
      break;
  }
  // True for every matched command, whether its answer was already given, is an error, or will
  // come later from a task.
  return true;
}

bool command_dispatcher(CommandRequest& request) {
  // A default ExternalBodies holds only empty functions, so all six external commands answer the
  // not-available text.
  static const ExternalBodies none;
  return command_dispatcher(request, none);
}

shell::CommandHandler make_command_handler(ExternalBodies bodies) {
  // Built once and shared by every copy of the handler; each task later copies only the one
  // std::function it calls.
  auto shared = std::make_shared<const ExternalBodies>(std::move(bodies));
  return [shared](CommandRequest& request) { return command_dispatcher(request, *shared); };
}

}  // namespace kelnir::commands
