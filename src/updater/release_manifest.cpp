/*
 * Reads the update server's JSON release manifest into a ReleaseManifest. The body is first parsed
 * with a callback that refuses a key repeated within one object. The top-level object is then
 * checked field by field: version (or its alias name), optional notes, and an optional pub_date
 * that must pass the RFC 3339 check. The package comes either from a platforms map of
 * url/signature entries or from a top-level url and signature, and every URL must pass
 * check_absolute_url. Error texts name the field and the JSON type that was expected.
 */
#include "updater/release_manifest.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cctype>
#include <set>
#include <vector>

#include "shell/url.hpp"

namespace kelnir::updater {
namespace {

using json = nlohmann::json;

// Gives the type names used in error texts. Every numeric kind, and any type not listed, is
// reported as "number".
std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "number";
  }
}

std::string invalid_type(const json& value, std::string_view field, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {} for `{}`", type_name(value), expected, field);
}

// Parses while refusing a key that appears twice in one object.
shell::Result<json> parse_without_duplicates(std::string_view body) {
  // Holds one key set per object still open, innermost last, so keys of nested objects stay apart;
  // for example, {"a":{"a":1}} has no duplicate.
  std::vector<std::set<std::string>> open_objects;
  // Only the first repeated key is kept. Parsing still runs to the end, so a syntax error anywhere
  // in the body comes out through the exception instead.
  std::optional<std::string> duplicate;
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches.
    return true;
  };
  try {
    auto value = json::parse(body.begin(), body.end(), callback);
    if (duplicate) return shell::fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const json::exception& e) {
    return shell::fail(e.what());
  }
}

// A missing key and a JSON null both give an empty optional; any other non-string fails with an
// error naming the key.
shell::Result<std::optional<std::string>> optional_text(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return shell::fail(invalid_type(*it, key, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// Both url and signature must be present and be strings, and a null counts as a wrong type here.
// The loop stores each field by name, then checks that the url is absolute.
shell::Result<PlatformEntry> read_platform_entry(const json& value, std::string_view key) {
  if (!value.is_object()) return shell::fail(invalid_type(value, key, "a platform entry"));
  PlatformEntry entry;
  for (std::string_view field : {"url", "signature"}) {
    auto it = value.find(field);
    if (it == value.end()) return shell::fail(fmt::format("missing field `{}`", field));
    if (!it->is_string()) return shell::fail(invalid_type(*it, field, "a string"));
    (field == "url" ? entry.url : entry.signature) = it->get<std::string>();
  }
  if (auto ok = check_absolute_url(entry.url); !ok) return shell::fail(ok.error());
  return entry;
}

// Checks the bounds first, so a short string fails instead of being read past its end; for
// example, digits("12", 0, 4) is false.
bool digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Does no checks of its own: callers use it only on ranges that digits() has already accepted.
int number(std::string_view s, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

}  // namespace

// Checks shape and ranges only: digits at fixed offsets, month 1 to 12, day within its month, hour
// up to 23, minute up to 59 and second up to 60. Then comes an optional fraction and a required
// zone. The size test above guarantees index 19 exists.
shell::Status check_rfc3339(std::string_view s) {
  const auto bad = [] { return shell::fail("the date and time are not in RFC 3339 form"); };
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2))
    return bad();
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return bad();
  // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = days_in[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return bad();
  // A '.' after the seconds needs at least one digit, and any number of digits may follow.
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return bad();
  }
  // Nothing left after the time or fraction means the required zone is missing.
  if (i == s.size()) return bad();
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size() ? shell::Status{} : bad();
  // A numeric offset is exactly six characters: a sign, an hour up to 23, a colon and a minute up
  // to 59, as in "+01:00". Any text after it fails the length test.
  if ((s[i] != '+' && s[i] != '-') || s.size() != i + 6 || !digits(s, i + 1, 2) || s[i + 3] != ':' ||
      !digits(s, i + 4, 2) || number(s, i + 1, 2) > 23 || number(s, i + 4, 2) > 59)
    return bad();
  return {};
}

// Requires a scheme (a letter, then letters, digits, '+', '-' or '.'), a colon, at least one more
// character, and no control character, space or DEL. Last, the shell's URL reader must accept it.
// For example, "//x" fails for lacking a scheme and "https:" fails with "empty host".
shell::Status check_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return shell::fail("relative URL without a base");
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return shell::fail("relative URL without a base");
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return shell::fail("relative URL without a base");
  }
  if (colon + 1 >= text.size()) return shell::fail("empty host");
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return shell::fail("invalid URL character");
  // Read as every other address of the program is (a port past 65535, an
  // IPv4 part out of range, a forbidden host character).
  if (!shell::parse_url(text)) return shell::fail("invalid URL");
  return {};
}

shell::Result<ReleaseManifest> read_release_manifest(std::string_view body) {
  auto parsed = parse_without_duplicates(body);
  if (!parsed) return shell::fail(parsed.error());
  const json& doc = *parsed;
  if (!doc.is_object())
    return shell::fail(fmt::format("invalid type: {}, expected a release manifest", type_name(doc)));

  ReleaseManifest manifest;
  // name is taken as an alias of version; when both are given, the error reports a duplicate
  // `version`.
  auto version_it = doc.find("version");
  if (auto name_it = doc.find("name"); name_it != doc.end()) {
    if (version_it != doc.end()) return shell::fail("duplicate field `version`");
    version_it = name_it;
  }
  if (version_it == doc.end()) return shell::fail("missing field `version`");
  if (!version_it->is_string()) return shell::fail(invalid_type(*version_it, "version", "a string"));
  std::string_view version_text = version_it->get_ref<const std::string&>();
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = shell::parse_semver(version_text);
  if (!version) return shell::fail(version.error());
  manifest.version = std::move(*version);

  auto notes = optional_text(doc, "notes");
  if (!notes) return shell::fail(notes.error());
  manifest.notes = std::move(*notes);

  // pub_date is kept as its original text once it passes the check; it is not converted.
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return shell::fail(pub_date.error());
  if (*pub_date) {
    if (auto ok = check_rfc3339(**pub_date); !ok)
      return shell::fail(fmt::format("invalid value for `pub_date`: {}", ok.error()));
  }
  manifest.pub_date = std::move(*pub_date);

  // A non-null platforms map decides the form: its entries are read and the function returns
  // without looking at the top-level url or signature, so package stays empty.
  auto platforms_it = doc.find("platforms");
  if (platforms_it != doc.end() && !platforms_it->is_null()) {
    if (!platforms_it->is_object()) return shell::fail(invalid_type(*platforms_it, "platforms", "a map"));
    std::map<std::string, PlatformEntry> platforms;
    // One bad entry fails the whole manifest; the keys are not matched against any platform here.
    for (const auto& [key, value] : platforms_it->items()) {
      auto entry = read_platform_entry(value, key);
      if (!entry) return shell::fail(entry.error());
      platforms.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(platforms);
    return manifest;
  }

  // Without platforms, both the top-level url and signature are required. A null counts as not
  // set, while a wrong type gets the invalid-type text.
  auto url = optional_text(doc, "url");
  if (!url) return shell::fail(url.error());
  auto signature = optional_text(doc, "signature");
  if (!signature) return shell::fail(signature.error());
  if (!*url) return shell::fail("the `url` field was not set on the updater response");
  if (!*signature) return shell::fail("the `signature` field was not set on the updater response");
  if (auto ok = check_absolute_url(**url); !ok) return shell::fail(ok.error());
  manifest.package = PlatformEntry{std::move(**url), std::move(**signature)};
  return manifest;
}

}  // namespace kelnir::updater
