/*
 * Reads one hub reply into a DiscoveredHub with the strict JSON reader, and writes records back as
 * compact JSON. The object reader and the array reader fill the same five fields through
 * record_slots. Its order matches kMemberNames and the declaration order, so index i names the
 * same member everywhere.
 */
#include "hub_discovery/discovered_hub.hpp"

#include <algorithm>
#include <array>

#include "shell/json_text.hpp"
#include "shell/strict_json.hpp"
#include "shell/utf8.hpp"

namespace kelnir::hub_discovery {
namespace {

// Hubs are outside our control, so a reply is read with the strict reader
// rather than a general JSON library that would accept repeated members or
// unpaired surrogates. The record's texts must be valid UTF-8 with paired
// surrogates; the strings inside an ignored member only need the string
// syntax, since nobody reads them.
constexpr std::array<std::string_view, 5> kMemberNames = {"url", "facility_id", "facility_name", "hub_id", "version"};

// Pointers into `hub`, valid while it lives; slot i belongs to kMemberNames[i].
std::array<std::string*, 5> record_slots(DiscoveredHub& hub) {
  return {&hub.url, &hub.facility_id, &hub.facility_name, &hub.hub_id, &hub.version};
}

bool read_record_text(shell::StrictJsonReader& r, std::string& out) {
  if (!r.read_string(out)) return false;
  // A string that parses but holds invalid UTF-8 rejects the whole reply with this reason.
  return shell::is_valid_utf8(out) || r.fail("text is not valid UTF-8");
}

bool read_object(shell::StrictJsonReader& r, DiscoveredHub& hub) {
  const auto slots = record_slots(hub);
  std::array<bool, 5> seen{};
  r.consume('{');
  r.skip_white_space();
  if (!r.consume('}')) {
    std::string name;
    do {
      r.skip_white_space();
      // Member names pass the same UTF-8 check as values, so a bad name rejects the reply even
      // when that member would be ignored.
      if (!read_record_text(r, name)) return false;
      r.skip_white_space();
      if (!r.expect(':')) return false;
      r.skip_white_space();
      const auto known = std::ranges::find(kMemberNames, name);
      if (known == kMemberNames.end()) {
        // An unknown member's value is only checked for JSON syntax, so its strings need not be
        // valid UTF-8.
        if (!r.skip_value(shell::JsonStrings::syntax_only)) return false;
      } else {
        const auto i = static_cast<std::size_t>(known - kMemberNames.begin());
        // A repeated known member rejects the reply. Repeats of unknown members are not tracked.
        if (seen[i]) return r.fail("member repeated");
        // Only string values are accepted; for example "version": 3 rejects the reply.
        if (r.peek() != '"') return r.fail("member value must be a string");
        if (!read_record_text(r, *slots[i])) return false;
        seen[i] = true;
      }
      r.skip_white_space();
    } while (r.consume(','));
    if (!r.expect('}')) return false;
  }
  // seen is set only after a successful read, so an object with four of the five members fails
  // here, and so does {}.
  return std::ranges::all_of(seen, [](bool s) { return s; }) || r.fail("member missing");
}

bool read_array(shell::StrictJsonReader& r, DiscoveredHub& hub) {
  const auto slots = record_slots(hub);
  r.consume('[');
  // Exactly five strings in member order. A sixth element makes expect(']') fail, and a fourth
  // element that is missing makes expect(',') fail.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    r.skip_white_space();
    if (i > 0) {
      if (!r.expect(',')) return false;
      r.skip_white_space();
    }
    if (!read_record_text(r, *slots[i])) return false;
  }
  r.skip_white_space();
  return r.expect(']');
}

}  // namespace

shell::Result<DiscoveredHub> parse_hub_reply(std::string_view payload) {
  shell::StrictJsonReader r(payload);
  DiscoveredHub hub;
  r.skip_white_space();
  // Leading white space is skipped first; any first character other than { or [ rejects the reply.
  const bool read = r.peek() == '{'   ? read_object(r, hub)
                    : r.peek() == '[' ? read_array(r, hub)
                                      : r.fail("reply is neither an object nor an array");
  // expect_end rejects anything after the value, for example two objects in one datagram.
  if (!read || !r.expect_end()) return shell::fail(r.error());
  return hub;
}

// Appends to `out` without clearing it, so serialize_hub_list can build the array in one string.
void serialize_discovered_hub(const DiscoveredHub& hub, std::string& out) {
  out += "{\"url\":";
  shell::append_json_string(out, hub.url);
  out += ",\"facility_id\":";
  shell::append_json_string(out, hub.facility_id);
  out += ",\"facility_name\":";
  shell::append_json_string(out, hub.facility_name);
  out += ",\"hub_id\":";
  shell::append_json_string(out, hub.hub_id);
  out += ",\"version\":";
  shell::append_json_string(out, hub.version);
  out.push_back('}');
}

// An empty span gives "[]".
std::string serialize_hub_list(std::span<const DiscoveredHub> hubs) {
  std::string out = "[";
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_discovered_hub(hubs[i], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace kelnir::hub_discovery
