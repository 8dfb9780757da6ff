/*
 * Reads named arguments from a page call's body. The body must hold JSON; a bytes payload is
 * rejected. A member that is absent, or a body that is not an object, yields a null pointer, which
 * the required readers turn into a "missing required key" reason. Converters return a bare reason,
 * which is wrapped once as "invalid args `key` for command `command`: reason".
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

#include "settings/mode_arg.hpp"

namespace kelnir::commands {
namespace {

// Type errors are for the wrong JSON kind; value errors are for the right kind outside the range.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", settings::describe_json_value(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", settings::describe_json_value(value), expected);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// The member that a required argument must have, or the framed rejection.
shell::Result<const nlohmann::json*> require_argument(const shell::InvokeBody& body, std::string_view command,
                                                      std::string_view key) {
  // find_argument reports a missing member as success holding null; its own failure (a bytes
  // payload) is already framed and is passed through unchanged.
  auto found = find_argument(body, command, key);
  if (found && *found == nullptr) return shell::fail(invalid_args_text(command, key, missing_key_reason(command, key)));
  return found;
}

// Applies `convert` (bare reason on failure) to the required member.
template <class Convert>
auto read_required(const shell::InvokeBody& body, std::string_view command, std::string_view key, Convert convert)
    -> decltype(convert(std::declval<const nlohmann::json&>())) {
  auto member = require_argument(body, command, key);
  if (!member) return shell::fail(std::move(member.error()));
  // The member pointer is non-null here, because require_argument turned null into a failure.
  auto value = convert(**member);
  if (!value) return shell::fail(invalid_args_text(command, key, value.error()));
  return value;
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

shell::Result<const nlohmann::json*> find_argument(const shell::InvokeBody& body, std::string_view command,
                                                   std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&body);
  if (json == nullptr) {
    return shell::fail(invalid_args_text(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  // An array, null or scalar body is treated as having no members, so every key reads as missing.
  if (!json->is_object()) return nullptr;
  const auto member = json->find(key);
  if (member == json->end()) return nullptr;
  return &*member;
}

shell::Result<std::string> text_from_json(const nlohmann::json& value) {
  // Only a JSON string is accepted; a number such as 5 is not converted to text but is reported as
  // an invalid type.
  if (const auto* text = value.get_ptr<const nlohmann::json::string_t*>()) return *text;
  return shell::fail(invalid_type(value, "a string"));
}

shell::Result<std::uint64_t> u64_from_json(const nlohmann::json& value) {
  // 7 gives 7; -3 is an invalid value; 2.5 or "7" is an invalid type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);  // "-0"
    return shell::fail(invalid_value(value, "u64"));
  }
  return shell::fail(invalid_type(value, "u64"));
}

shell::Result<std::string> read_text(const shell::InvokeBody& body, std::string_view command, std::string_view key) {
  return read_required(body, command, key, text_from_json);
}

shell::Result<std::uint64_t> read_u64(const shell::InvokeBody& body, std::string_view command, std::string_view key) {
  return read_required(body, command, key, u64_from_json);
}

shell::Result<std::optional<std::uint64_t>> read_optional_u64(const shell::InvokeBody& body, std::string_view command,
                                                              std::string_view key) {
  auto member = find_argument(body, command, key);
  if (!member) return shell::fail(std::move(member.error()));
  // An absent member and an explicit null both give an empty optional, not an error.
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::uint64_t>{};
  auto value = u64_from_json(**member);
  if (!value) return shell::fail(invalid_args_text(command, key, value.error()));
  return std::optional<std::uint64_t>{*value};
}

shell::Result<settings::DeploymentMode> read_deployment_mode(const shell::InvokeBody& body, std::string_view command,
                                                             std::string_view key) {
  return read_required(body, command, key, settings::read_deployment_mode);
}

shell::Result<printer::PrintReceiptPayload> read_print_receipt_payload(const shell::InvokeBody& body,
                                                                       std::string_view command, std::string_view key) {
  return read_required(body, command, key, printer::print_receipt_payload_from_json);
}

// The rejection text used when a command needs state that was never registered.
std::string state_not_managed_text(std::string_view command, std::string_view key) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. The state must be registered with the window shell "
      "before the command is used",
      key, command);
}

}  // namespace kelnir::commands
