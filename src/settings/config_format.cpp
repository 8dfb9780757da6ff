/*
 * Converts AppConfig to and from JSON text. Writing gives the ten members in fixed order, either
 * spread over lines for the file or all on one line. Reading accepts an object keyed by member
 * names, or an array whose positions follow the record order. Both forms read each value through
 * read_field and give absent members their values through fill_missing. The reader is strict: it
 * checks UTF-8 first, refuses duplicate members and refuses any text after the value, while it
 * skips unknown object members.
 */
#include "settings/config_format.hpp"

#include <array>
#include <bitset>
#include <optional>

#include "shell/json_text.hpp"
#include "shell/strict_json.hpp"
#include "shell/utf8.hpp"

namespace kelnir::settings {
using shell::append_json_string;
using shell::is_valid_utf8;
using shell::StrictJsonReader;
namespace {

// Member numbers in record order.
enum Field : std::size_t {
  // The order of these values is the array-form position and the index into FIELD_NAMES and the
  // `seen` bitsets. FIELD_NAMES, read_field, fill_missing and write_app_config must all keep this
  // order.
  api_url,
  cloud_api_url,
  deployment_mode,
  client_id,
  sync_interval_secs,
  backup_interval_mins,
  hub_url,
  facility_id,
  organization_id,
  setup_completed,
  field_count
};

// Same order as Field: FIELD_NAMES[i] is the name of Field i.
constexpr std::array<std::string_view, field_count> FIELD_NAMES = {
    "api_url", "cloud_api_url", "deployment_mode", "client_id",      "sync_interval_secs", "backup_interval_mins",
    "hub_url", "facility_id",   "organization_id", "setup_completed"};

// A linear, exact, case-sensitive match over the ten names; any other name gives nullopt, and the
// reader then skips that member.
std::optional<Field> app_config_field_from_name(std::string_view name) {
  for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
    if (FIELD_NAMES[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Writes members in record order; `pretty` gives the file layout.
std::string write_app_config(const AppConfig& c, bool pretty) {
  std::string out;
  out.reserve(512);
  out += '{';
  std::size_t index = 0;
  // Puts a comma before every member except the first. In the pretty form each member goes on its
  // own line, indented two spaces, which with the two brace lines makes the 12-line file.
  auto member = [&](std::string_view name) {
    if (index++ > 0) out += ',';
    if (pretty) out += "\n  ";
    append_json_string(out, name);
    out += pretty ? ": " : ":";
  };
  member("api_url");
  append_json_string(out, c.api_url);
  member("cloud_api_url");
  append_json_string(out, c.cloud_api_url);
  member("deployment_mode");
  append_json_string(out, deployment_mode_name(c.deployment_mode));
  member("client_id");
  append_json_string(out, c.client_id);
  member("sync_interval_secs");
  // The numbers are written in decimal without quotes, matching read_u64.
  out += std::to_string(c.sync_interval_secs);
  member("backup_interval_mins");
  out += std::to_string(c.backup_interval_mins);
  member("hub_url");
  append_json_string(out, c.hub_url);
  member("facility_id");
  append_json_string(out, c.facility_id);
  member("organization_id");
  append_json_string(out, c.organization_id);
  member("setup_completed");
  out += c.setup_completed ? "true" : "false";
  // The pretty form puts the closing brace on its own line, with no line feed after it.
  if (pretty) out += '\n';
  out += '}';
  return out;
}

// A mode as its name string, or as an object with the name as its single
// member and null as that member's value.
bool read_deployment_mode(StrictJsonReader& r, DeploymentMode& out) {
  std::string name;
  // Accepts either "lan_hub" or {"lan_hub":null}.
  const bool object_form = r.peek() == '{';
  if (object_form) {
    r.consume('{');
    r.skip_white_space();
    // After '{' only a string key may come, so "{}" is refused as a mode.
    if (r.peek() != '"') return r.fail("expected a mode name");
  } else if (r.peek() != '"') {
    return r.fail("expected a mode as a string or a map");
  }
  if (!r.read_string(name)) return false;
  const auto mode = deployment_mode_variant_from_name(name);
  // An unknown name fails before the rest of the object form is read.
  if (!mode) return r.fail("unknown deployment mode");
  if (object_form) {
    r.skip_white_space();
    if (!r.expect(':')) return false;
    r.skip_white_space();
    if (!r.read_null()) return false;
    r.skip_white_space();
    if (!r.expect('}')) return false;
  }
  // `out` is written only on success; a failure leaves the previous mode in place.
  out = *mode;
  return true;
}

bool read_field(StrictJsonReader& r, Field field, AppConfig& c) {
  switch (field) {
    case api_url:
      return r.read_string(c.api_url);
    case cloud_api_url:
      return r.read_string(c.cloud_api_url);
    case deployment_mode:
      return read_deployment_mode(r, c.deployment_mode);
    case client_id:
      return r.read_string(c.client_id);
    case sync_interval_secs:
      return r.read_u64(c.sync_interval_secs);
    case backup_interval_mins:
      return r.read_u64(c.backup_interval_mins);
    case hub_url:
      return r.read_string(c.hub_url);
    case facility_id:
      return r.read_string(c.facility_id);
    case organization_id:
      return r.read_string(c.organization_id);
    case setup_completed:
      return r.read_bool(c.setup_completed);
    case field_count:
      break;
  }
  return r.fail("unknown field");
}

// Values for members the text left out; `api_url` has none.
void fill_missing(const std::bitset<field_count>& seen, AppConfig& c) {
  // A fresh client_id comes from generate_client_id on every parse of a text without one, so it
  // only stays the same once it is saved.
  if (!seen[cloud_api_url]) c.cloud_api_url = default_cloud_api_url();
  if (!seen[deployment_mode]) c.deployment_mode = DeploymentMode::standalone;
  if (!seen[client_id]) c.client_id = generate_client_id();
  if (!seen[sync_interval_secs]) c.sync_interval_secs = 30;
  if (!seen[backup_interval_mins]) c.backup_interval_mins = 30;
  // These are cleared explicitly so that an absent member never keeps an earlier value in `c`.
  if (!seen[hub_url]) c.hub_url.clear();
  if (!seen[facility_id]) c.facility_id.clear();
  if (!seen[organization_id]) c.organization_id.clear();
  if (!seen[setup_completed]) c.setup_completed = false;
}

bool read_object_form(StrictJsonReader& r, AppConfig& c) {
  std::bitset<field_count> seen;
  r.consume('{');
  r.skip_white_space();
  // "{}" skips the loop and is then refused as missing api_url.
  if (!r.consume('}')) {
    std::string name;
    while (true) {
      if (!r.read_string(name)) return false;
      r.skip_white_space();
      if (!r.expect(':')) return false;
      r.skip_white_space();
      if (const auto field = app_config_field_from_name(name)) {
        // A known member given twice is refused even when both values are equal. Unknown members
        // are skipped however often they repeat.
        if (seen[*field]) return r.fail("duplicate field");
        if (!read_field(r, *field, c)) return false;
        seen.set(*field);
      } else if (!r.skip_value()) {
        return false;
      }
      r.skip_white_space();
      // After a comma the loop expects another member name, so a trailing comma such as
      // {"api_url":"x",} fails in read_string.
      if (r.consume('}')) break;
      if (!r.expect(',')) return false;
      r.skip_white_space();
    }
  }
  // Only api_url is required; every other member can be filled in.
  if (!seen[api_url]) return r.fail("missing field `api_url`");
  fill_missing(seen, c);
  return true;
}

// The members in record order; at least `api_url`, at most all ten.
bool read_array_form(StrictJsonReader& r, AppConfig& c) {
  std::bitset<field_count> seen;
  r.consume('[');
  r.skip_white_space();
  // ["x"] is accepted and sets only api_url; "[]" is refused here.
  if (r.peek() == ']') return r.fail("array of 0 elements, expected at least 1");
  std::size_t index = 0;
  while (true) {
    // An eleventh element is refused before it is read.
    if (index >= field_count) return r.fail("array of more than 10 elements");
    // The position picks the field: the element at index 4 is read as the unsigned
    // sync_interval_secs.
    if (!read_field(r, static_cast<Field>(index), c)) return false;
    seen.set(index++);
    r.skip_white_space();
    if (r.consume(']')) break;
    if (!r.expect(',')) return false;
    r.skip_white_space();
  }
  fill_missing(seen, c);
  return true;
}

}  // namespace

std::string serialize_app_config_pretty(const AppConfig& config) { return write_app_config(config, true); }

std::string serialize_app_config(const AppConfig& config) { return write_app_config(config, false); }

std::string serialize_deployment_mode(DeploymentMode mode) {
  std::string out;
  append_json_string(out, deployment_mode_name(mode));
  return out;
}

shell::Result<AppConfig> parse_app_config(std::string_view text) {
  // The whole text is checked as UTF-8 before any parsing.
  if (!is_valid_utf8(text)) return shell::fail("text is not valid UTF-8");
  StrictJsonReader r(text);
  AppConfig config;
  r.skip_white_space();
  bool ok = false;
  if (r.peek() == '{') {
    ok = read_object_form(r, config);
  } else if (r.peek() == '[') {
    ok = read_array_form(r, config);
  } else {
    // An empty or white-space-only text gets "unexpected end of text".
    ok = r.fail(r.at_end() ? "unexpected end of text" : "expected an object or an array");
  }
  // expect_end refuses anything after the value, so {"api_url":"x"}x fails.
  if (!ok || !r.expect_end()) return shell::fail(r.error());
  return config;
}

}  // namespace kelnir::settings
