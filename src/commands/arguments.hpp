#pragma once
// Reading a page command's arguments from its request. Every reader answers
// the value or the whole text that rejects the page's call; keyed readers put
// their reason into the "invalid args `{key}` for command `{command}`: {reason}"
// frame. Members the command does not name are never looked at.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/printer/print_receipt_payload.hpp"
#include "settings/records.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace kelnir::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The member named `key` (byte for byte) of the argument object. Absent
// (also for a body that is no object) gives nullptr; a raw-bytes body gives
// the framed raw-bytes rejection.
shell::Result<const nlohmann::json*> find_argument(const shell::InvokeBody& body, std::string_view command,
                                                   std::string_view key);

// Conversions of one JSON value; the error is the bare reason.
shell::Result<std::string> text_from_json(const nlohmann::json& value);
shell::Result<std::uint64_t> u64_from_json(const nlohmann::json& value);

// Keyed readers, one per kind of the program's arguments.
shell::Result<std::string> read_text(const shell::InvokeBody& body, std::string_view command, std::string_view key);
shell::Result<std::uint64_t> read_u64(const shell::InvokeBody& body, std::string_view command, std::string_view key);
// Absent, null or a body that is no object: not given (nullopt).
shell::Result<std::optional<std::uint64_t>> read_optional_u64(const shell::InvokeBody& body, std::string_view command,
                                                              std::string_view key);
shell::Result<settings::DeploymentMode> read_deployment_mode(const shell::InvokeBody& body, std::string_view command,
                                                             std::string_view key);
shell::Result<printer::PrintReceiptPayload> read_print_receipt_payload(const shell::InvokeBody& body,
                                                                       std::string_view command, std::string_view key);

// The text for a managed state that was never registered (no frame).
std::string state_not_managed_text(std::string_view command, std::string_view key);

// Managed state by type, supplied by the window shell (key `state`).
template <class T>
shell::Result<std::shared_ptr<T>> read_state(const shell::CommandRequest& request, std::string_view command,
                                             std::string_view key = "state") {
  if (auto state = request.app.state<T>()) return state;
  return shell::fail(state_not_managed_text(command, key));
}

}  // namespace kelnir::commands
