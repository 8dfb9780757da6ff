/*
 * Writes a KeyStore as a JSON object and reads it back strictly. Both directions walk MEMBER_NAMES
 * and members() by index, so the two arrays must list the five fields in the same order. The
 * writer always emits all five members as strings, and the reader fills the matching fields, skips
 * unknown members and leaves absent ones empty.
 */
#include "settings/keystore_format.hpp"

#include <array>
#include <bitset>

#include "shell/json_text.hpp"
#include "shell/strict_json.hpp"
#include "shell/utf8.hpp"

namespace kelnir::settings {
using shell::append_json_string;
using shell::is_valid_utf8;
using shell::StrictJsonReader;
namespace {

constexpr std::array<std::string_view, 5> MEMBER_NAMES = {"db_encryption_key", "fernet_key", "cloud_config_envelope",
                                                          "saved_username", "saved_password"};

// Pointers into the given record, index for index with MEMBER_NAMES; the const overload serves the
// writer.
std::array<std::string*, 5> members(KeyStore& k) {
  return {&k.db_encryption_key, &k.fernet_key, &k.cloud_config_envelope, &k.saved_username, &k.saved_password};
}

std::array<const std::string*, 5> members(const KeyStore& k) {
  return {&k.db_encryption_key, &k.fernet_key, &k.cloud_config_envelope, &k.saved_username, &k.saved_password};
}

}  // namespace

std::string serialize_keystore(const KeyStore& keys) {
  std::string out;
  out += '{';
  const auto values = members(keys);
  for (std::size_t i = 0; i < MEMBER_NAMES.size(); ++i) {
    // Each member goes on its own line, indented two spaces, with a comma ending every line but
    // the last.
    out += i == 0 ? "\n  " : ",\n  ";
    append_json_string(out, MEMBER_NAMES[i]);
    out += ": ";
    append_json_string(out, *values[i]);
  }
  out += "\n}";
  return out;
}

// Object form only: the store never writes anything else.
shell::Result<KeyStore> parse_keystore(std::string_view text) {
  // Checked up front, so the reader sees only well-formed UTF-8 and the error names no value.
  if (!is_valid_utf8(text)) return shell::fail("text is not valid UTF-8");
  StrictJsonReader r(text);
  KeyStore keys;
  const auto slots = members(keys);
  std::bitset<5> seen;
  auto read_object = [&]() -> bool {
    r.skip_white_space();
    // Only an object is accepted at the top, and an empty text gets its own message.
    if (r.peek() != '{') return r.fail(r.at_end() ? "unexpected end of text" : "expected an object");
    r.consume('{');
    r.skip_white_space();
    if (r.consume('}')) return true;
    std::string name;
    while (true) {
      if (!r.read_string(name)) return false;
      r.skip_white_space();
      if (!r.expect(':')) return false;
      r.skip_white_space();
      std::size_t index = 0;
      while (index < MEMBER_NAMES.size() && MEMBER_NAMES[index] != name) ++index;
      if (index < MEMBER_NAMES.size()) {
        // Checked before reading, so a second copy of a known member is refused instead of
        // overwriting the first.
        if (seen[index]) return r.fail("duplicate field");
        if (!r.read_string(*slots[index])) return false;
        seen.set(index);
      } else if (!r.skip_value()) {
        return false;
      }
      r.skip_white_space();
      if (r.consume('}')) return true;
      if (!r.expect(',')) return false;
      r.skip_white_space();
    }
  };
  bool ok = read_object();
  // After the object only white space may remain; either failure reports the reader's first
  // recorded error.
  if (!ok || !r.expect_end()) return shell::fail(r.error());
  return keys;
}

}  // namespace kelnir::settings
