/*
 * Tests the argument readers against exact error texts. Every error is wrapped by the frame shown
 * in frame(), and the tests pin the reason inside it: missing keys, byte payloads, wrong JSON
 * types with the offending value quoted, out-of-range numbers, enum variants, and the object and
 * array forms of a receipt payload. The refusal cases are listed in the order the readers judge
 * them, so a test can show which fault is reported when several are present.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace kelnir::commands {
namespace {

using nlohmann::json;

// Builds a body that is a JSON object holding one member. An InvokeBody can also hold raw bytes.
shell::InvokeBody object_with(const char* key, json value) { return json{{key, std::move(value)}}; }

// For example, frame("set_api_url", "url", "x") gives "invalid args `url` for command
// `set_api_url`: x".
std::string frame(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Missing member, a body that is no object, a member spelt differently.
TEST(ArgumentLookup, AbsentMemberGivesTheMissingKeyReason) {
  // Inside the framed text, the missing-key reason names the command and key again, this time
  // without backticks.
  const std::string expected =
      frame("set_facility_id", "facilityId", "command set_facility_id missing required key facilityId");
  // Keys match exactly, so facility_id and FacilityId count as absent. Bodies that are not objects
  // (array, string, number, null, boolean) give the same missing-key reason rather than a type
  // error.
  const shell::InvokeBody bodies[] = {
      json::object(),
      json{{"facility_id", "x"}},
      json{{"FacilityId", "x"}},
      json::array({"x"}),
      json("facilityId"),
      json(5),
      json(nullptr),
      json(true),
  };
  for (const auto& body : bodies) {
    const auto read = read_text(body, "set_facility_id", "facilityId");
    ASSERT_FALSE(read.has_value());
    // std::get<json> holds because every body in this list is the JSON alternative.
    EXPECT_EQ(read.error(), expected) << std::get<json>(body).dump();
  }
}

TEST(ArgumentLookup, RawBytesBodyIsRefusedForEveryKeyedKind) {
  const shell::InvokeBody bytes = std::vector<std::uint8_t>{1, 2, 3};
  // All three readers give this same reason, so it does not depend on the reader's kind.
  const std::string reason = "command set_api_url expected a value for key url but the IPC call used a bytes payload";
  EXPECT_EQ(read_text(bytes, "set_api_url", "url").error(), frame("set_api_url", "url", reason));
  EXPECT_EQ(read_u64(bytes, "set_api_url", "url").error(), frame("set_api_url", "url", reason));
  // Raw bytes are no "not given" for the optional kind either.
  EXPECT_EQ(read_optional_u64(bytes, "set_api_url", "url").error(), frame("set_api_url", "url", reason));
}

TEST(TextArgument, AcceptsAnyStringUnchanged) {
  // Strings come back as given: the empty string is allowed, padding is not trimmed, and tabs,
  // quotes, backslashes and non-ASCII letters are kept.
  for (const char* text : {"", "  padded  ", "https://x/", "ü\t\"\\"}) {
    const auto read = read_text(object_with("url", text), "set_api_url", "url");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, text);
  }
}

TEST(TextArgument, OtherJsonValuesAreInvalidTypes) {
  // The reason names the value's JSON type. Integers and floats also show their value in
  // backticks, while arrays are called "sequence" and objects "map".
  const struct {
    json value;
    const char* description;
  } cases[] = {
      {nullptr, "null"},
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {1.5, "floating point `1.5`"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json::array({"a"}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& c : cases) {
    const auto read = read_text(object_with("url", c.value), "set_api_url", "url");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              frame("set_api_url", "url", std::string("invalid type: ") + c.description + ", expected a string"));
  }
}

TEST(UnsignedArgument, AcceptsTheWholeRange) {
  // 18446744073709551615 is 2^64 − 1, the largest u64, and "-0" is accepted as well.
  for (const char* text : {"0", "60", "18446744073709551615", "-0"}) {
    const auto read = read_u64(object_with("minutes", json::parse(text)), "set_backup_interval", "minutes");
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, json::parse(text).get<std::uint64_t>());
  }
}

TEST(UnsignedArgument, RefusesEverythingElseWithItsReason) {
  // Negative integers are an "invalid value", but any float is an "invalid type", even a whole one
  // like 2.0. 1e2 is reported as 100.0. 18446744073709551616, one past the u64 maximum, is read as
  // a float and shown as 18446744073709552000.0. A quoted number stays a string.
  const struct {
    const char* json_text;
    const char* reason;
  } cases[] = {
      {"-5", "invalid value: integer `-5`, expected u64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"2.0", "invalid type: floating point `2.0`, expected u64"},
      {"1e2", "invalid type: floating point `100.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"\"30\"", "invalid type: string \"30\", expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"[60]", "invalid type: sequence, expected u64"},
      {"{\"v\":60}", "invalid type: map, expected u64"},
  };
  for (const auto& c : cases) {
    const auto read = read_u64(object_with("minutes", json::parse(c.json_text)), "set_backup_interval", "minutes");
    ASSERT_FALSE(read.has_value()) << c.json_text;
    EXPECT_EQ(read.error(), frame("set_backup_interval", "minutes", c.reason));
  }
}

TEST(OptionalUnsignedArgument, AbsentNullOrNoObjectMeanNotGiven) {
  // Not given means a missing key, a key set to null, an array or null body, or a key spelt
  // differently. Unlike read_text, a body that is not an object is not an error here.
  const shell::InvokeBody bodies[] = {json::object(), json{{"timeoutMs", nullptr}}, json::array(), json(nullptr),
                                      json{{"timeout_ms", 5}}};
  for (const auto& body : bodies) {
    const auto read = read_optional_u64(body, "discover_hubs", "timeoutMs");
    ASSERT_TRUE(read.has_value()) << std::get<json>(body).dump();
    EXPECT_FALSE(read->has_value());
  }
  // An explicit 0 must come back as a held 0, distinct from "not given".
  const auto given = read_optional_u64(object_with("timeoutMs", 0), "discover_hubs", "timeoutMs");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, std::optional<std::uint64_t>(0));
}

TEST(OptionalUnsignedArgument, BadValuesAreRefusedAsForTheRequiredKind) {
  // A value that is present is judged as read_u64 judges it, with the same reasons.
  EXPECT_EQ(read_optional_u64(object_with("timeoutMs", -1), "discover_hubs", "timeoutMs").error(),
            frame("discover_hubs", "timeoutMs", "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(read_optional_u64(object_with("timeoutMs", 2.5), "discover_hubs", "timeoutMs").error(),
            frame("discover_hubs", "timeoutMs", "invalid type: floating point `2.5`, expected u64"));
  EXPECT_EQ(read_optional_u64(object_with("timeoutMs", "100"), "discover_hubs", "timeoutMs").error(),
            frame("discover_hubs", "timeoutMs", "invalid type: string \"100\", expected u64"));
}

TEST(DeploymentModeArgument, StringOrSingleNullMemberObject) {
  using settings::DeploymentMode;
  // The mode comes either as a plain string or as an object whose one member names the variant and
  // holds null.
  EXPECT_EQ(read_deployment_mode(object_with("mode", "lan_hub"), "set_deployment_mode", "mode"),
            DeploymentMode::lan_hub);
  EXPECT_EQ(read_deployment_mode(object_with("mode", json{{"web_only", nullptr}}), "set_deployment_mode", "mode"),
            DeploymentMode::web_only);
  const std::string variants = "expected one of `standalone`, `lan_client`, `lan_hub`, `web_only`";
  // Variant names are case-sensitive, and the empty string is an unknown variant. An object must
  // have exactly one member, its value must be null ("expected unit"), and any value other than a
  // string or an object is refused as "expected string or map".
  const struct {
    json value;
    std::string reason;
  } refused[] = {
      {"LAN_HUB", "unknown variant `LAN_HUB`, " + variants},
      {"", "unknown variant ``, " + variants},
      {json{{"Lan_hub", nullptr}}, "unknown variant `Lan_hub`, " + variants},
      {json::object(), "invalid value: map, expected map with a single key"},
      {json{{"lan_hub", nullptr}, {"standalone", nullptr}}, "invalid value: map, expected map with a single key"},
      {json{{"lan_hub", 1}}, "invalid type: integer `1`, expected unit"},
      {json{{"nope", 1}}, "unknown variant `nope`, " + variants},  // the name is judged first
      {json::array({"lan_hub"}), "invalid type: sequence, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
      {3, "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : refused) {
    const auto read = read_deployment_mode(object_with("mode", c.value), "set_deployment_mode", "mode");
    ASSERT_FALSE(read.has_value()) << c.value.dump();
    EXPECT_EQ(read.error(), frame("set_deployment_mode", "mode", c.reason));
  }
  // An absent key gives the same missing-key reason as read_text.
  EXPECT_EQ(read_deployment_mode(json::object(), "set_deployment_mode", "mode").error(),
            frame("set_deployment_mode", "mode", "command set_deployment_mode missing required key mode"));
}

TEST(PrintReceiptPayloadArgument, ObjectAndArrayForms) {
  using printer::PrintReceiptPayload;
  // In the object form, content is required and extra members are ignored. A null printer_name
  // gives no printer, while an empty printer_name is kept as an empty name. The array form is
  // content then printer name, where null means no printer.
  const struct {
    json value;
    PrintReceiptPayload expected;
  } accepted[] = {
      {json{{"content", "\x1b@hi"}}, {"\x1b@hi", std::nullopt}},
      {json{{"content", ""}, {"printer_name", nullptr}, {"extra", json::array()}}, {"", std::nullopt}},
      {json{{"content", "x"}, {"printer_name", ""}}, {"x", std::string()}},
      {json::array({"x", "Front Desk"}), {"x", std::string("Front Desk")}},
      {json::array({"x", nullptr}), {"x", std::nullopt}},
  };
  for (const auto& c : accepted) {
    const auto read = read_print_receipt_payload(object_with("payload", c.value), "print_receipt", "payload");
    ASSERT_TRUE(read.has_value()) << c.value.dump() << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.value.dump();
  }
}

TEST(PrintReceiptPayloadArgument, RefusalsInJudgingOrder) {
  // Values other than objects and arrays fail as "expected struct". In an object, a member's wrong
  // type is reported before a missing content, so {"printer_name":2} names the integer, and
  // content's fault is reported first. In an array, a bad element is reported before the length,
  // so [1] names the integer. Arrays that are too short name the two-element size, while a third
  // element is refused as "expected fewer elements".
  const struct {
    json value;
    const char* reason;
  } refused[] = {
      {"text", "invalid type: string \"text\", expected struct PrintReceiptPayload"},
      {nullptr, "invalid type: null, expected struct PrintReceiptPayload"},
      {7, "invalid type: integer `7`, expected struct PrintReceiptPayload"},
      {json::object(), "missing field `content`"},
      {json{{"printer_name", "P"}}, "missing field `content`"},
      {json{{"content", 1}, {"printer_name", 2}}, "invalid type: integer `1`, expected a string"},
      {json{{"printer_name", 2}}, "invalid type: integer `2`, expected a string"},
      {json::array(), "invalid length 0, expected struct PrintReceiptPayload with 2 elements"},
      {json::array({"x"}), "invalid length 1, expected struct PrintReceiptPayload with 2 elements"},
      {json::array({1}), "invalid type: integer `1`, expected a string"},
      {json::array({"x", false}), "invalid type: boolean `false`, expected a string"},
      {json::array({"x", "P", "Q"}), "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : refused) {
    const auto read = read_print_receipt_payload(object_with("payload", c.value), "print_receipt", "payload");
    ASSERT_FALSE(read.has_value()) << c.value.dump();
    EXPECT_EQ(read.error(), frame("print_receipt", "payload", c.reason));
  }
}

}  // namespace
}  // namespace kelnir::commands
