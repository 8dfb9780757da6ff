/*
 * Keeps the operation tables behind the facilities and reads command arguments. An OperationTable
 * maps operation names, with underscores turned into dashes, to bodies. FacilityTables maps each
 * facility name to one table, refuses a second registration, and needs both names for a lookup.
 * OperationArgs takes the part of the command name after its first colon as the operation used in
 * error texts, and reads typed values from the request's JSON object, where a missing key and an
 * explicit null count alike. Required getters fail with a missing-key or invalid-args text; the
 * *_or getters return their fallback only when the key is absent.
 */
#include "shell/facility.hpp"

#include <fmt/format.h>

#include <limits>

namespace shell {
namespace {

// Only the operation name is dashed, never the facility name. For example "get_all" and "get-all"
// both become "get-all", so either spelling reaches the same entry.
std::string dashed(std::string_view name) {
  std::string out(name);
  for (auto& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

OperationTable& OperationTable::add(std::string_view operation, OperationBody body) {
  // Adding a name twice keeps the later body; only facility tables refuse duplicates.
  bodies_.insert_or_assign(dashed(operation), std::move(body));
  return *this;
}

const OperationBody* OperationTable::find(std::string_view operation) const {
  const auto it = bodies_.find(dashed(operation));
  return it == bodies_.end() ? nullptr : &it->second;
}

// The names come back in their stored, dashed form, in the order the map iterates.
std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  out.reserve(bodies_.size());
  for (const auto& [name, body] : bodies_) out.push_back(name);
  return out;
}

Status FacilityTables::add(std::string_view facility, OperationTable table) {
  // A duplicate facility name leaves the table registered first in place.
  if (tables_.contains(facility)) return fail(fmt::format("Facility {} is registered twice", facility));
  tables_.emplace(std::string(facility), std::move(table));
  return {};
}

const OperationBody* FacilityTables::find(std::string_view facility, std::string_view operation) const {
  const auto it = tables_.find(facility);
  // An unknown facility and an unknown operation both give nullptr.
  return it == tables_.end() ? nullptr : it->second.find(operation);
}

bool FacilityTables::has(std::string_view facility) const { return tables_.contains(facility); }

std::string no_meaning_text(std::string_view command, std::string_view why) {
  return fmt::format("Command {} has no meaning on this platform: {}", command, why);
}

std::string missing_arg_text(std::string_view key, std::string_view operation) {
  // The key and the operation each appear twice in the text.
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, operation,
                     operation, key);
}

OperationArgs::OperationArgs(const CommandRequest& request) {
  const std::string_view name = request.command;
  const auto colon = name.find(':');
  // For "fs:exists" the operation is "exists"; a name without a colon is used whole. Only the
  // first colon splits.
  operation_ = std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
  // One static empty object shared by every instance, so a non-JSON or non-object body reads as
  // "no keys" without allocating.
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* json = std::get_if<nlohmann::json>(&request.body);
  // `args_` points into `request.body` (or at the static empty object), so the request must
  // outlive this OperationArgs.
  args_ = json != nullptr && json->is_object() ? json : &empty;
}

std::string OperationArgs::invalid(std::string_view key, std::string_view expected) const {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, operation_, expected);
}

const nlohmann::json* OperationArgs::find(std::string_view key) const {
  const auto it = args_->find(key);
  // An explicit null counts as absent, so it takes the fallback in *_or getters and gives "missing
  // required key" in required ones.
  if (it == args_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool OperationArgs::has(std::string_view key) const { return find(key) != nullptr; }

Result<std::string> OperationArgs::string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  if (!value->is_string()) return fail(invalid(key, "a string"));
  return value->get<std::string>();
}

Result<std::string> OperationArgs::non_empty_string(std::string_view key) const {
  auto text = string(key);
  // A missing key or a wrong type passes through with its own error; only a present empty string
  // is refused here.
  if (text && text->empty()) return fail(invalid(key, "a non-empty string"));
  return text;
}

Result<bool> OperationArgs::boolean(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  if (!value->is_boolean()) return fail(invalid(key, "a boolean"));
  return value->get<bool>();
}

Result<std::int64_t> OperationArgs::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  const auto expected = fmt::format("an integer from {} to {}", min, max);
  // nlohmann marks non-negative parsed integers as unsigned, and is_number_integer is also true
  // for them, so this branch must come first.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // The INT64_MAX test runs before the cast, so a value such as 2^63 is refused instead of
    // wrapping negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || static_cast<std::int64_t>(n) > max)
      return fail(invalid(key, expected));
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < min || n > max) return fail(invalid(key, expected));
    return n;
  }
  // A float such as 3.0 is refused, even though its value is whole.
  return fail(invalid(key, expected));
}

Result<double> OperationArgs::number(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  // Integers and floats are both accepted and returned as double.
  if (!value->is_number()) return fail(invalid(key, "a number"));
  return value->get<double>();
}

Result<const nlohmann::json*> OperationArgs::object(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  if (!value->is_object()) return fail(invalid(key, "an object"));
  return value;
}

Result<const nlohmann::json*> OperationArgs::array(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  if (!value->is_array()) return fail(invalid(key, "an array"));
  return value;
}

Result<std::vector<std::uint8_t>> OperationArgs::bytes(std::string_view key, std::size_t max_size) const {
  auto list = array(key);
  if (!list) return fail(list.error());
  // The length is checked before any element, so an oversized array is refused without scanning
  // it.
  if ((*list)->size() > max_size) return fail(invalid(key, fmt::format("at most {} bytes", max_size)));
  std::vector<std::uint8_t> out;
  out.reserve((*list)->size());
  for (const auto& item : **list) {
    // Each element must be a JSON integer from 0 to 255; floats, strings and out-of-range values
    // refuse the whole array.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
      return fail(invalid(key, "an array of integers from 0 to 255"));
    out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return out;
}

Result<std::string> OperationArgs::string_or(std::string_view key, std::string fallback) const {
  // Only absence (or null) picks the fallback; a present value of the wrong type is an error.
  if (!has(key)) return fallback;
  return string(key);
}

std::string too_long_text(std::string_view key, std::string_view operation, std::size_t max_bytes) {
  return fmt::format("invalid args `{}` for command `{}`: expected a text of at most {} bytes", key, operation,
                     max_bytes);
}

// Like string(), but with a cap counted in bytes: a four-byte character uses four of `max_bytes`.
Result<std::string> OperationArgs::text(std::string_view key, std::size_t max_bytes) const {
  const auto* value = find(key);
  if (value == nullptr) return fail(missing_arg_text(key, operation_));
  if (!value->is_string()) return fail(invalid(key, "a string"));
  // Measured in place: a refused text is never copied.
  if (value->get_ref<const std::string&>().size() > max_bytes) return fail(too_long_text(key, operation_, max_bytes));
  return value->get<std::string>();
}

Result<std::string> OperationArgs::text_or(std::string_view key, std::string fallback, std::size_t max_bytes) const {
  if (!has(key)) return fallback;
  return text(key, max_bytes);
}

Result<bool> OperationArgs::boolean_or(std::string_view key, bool fallback) const {
  if (!has(key)) return fallback;
  return boolean(key);
}

}  // namespace shell
