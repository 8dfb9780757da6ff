// The config.json text: exact bytes written, and which texts the strict
// reader accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/config_format.hpp"

namespace kelnir::settings {
namespace {

// Sets a fixed client_id so that the written bytes can be compared with a literal text.
AppConfig sample_defaults() {
  AppConfig c = default_app_config();
  c.client_id = "shell-1500-59682fc8";
  return c;
}

TEST(ConfigWriter, DefaultsAreTwelveLinesWithoutFinalLineFeed) {
  // Two-space indent, ": " between name and value, members in a fixed order and no line feed after
  // the closing brace: the opening brace, ten members and the closing brace make the twelve lines.
  const std::string expected =
      "{\n"
      "  \"api_url\": \"https://api.kelnir.example\",\n"
      "  \"cloud_api_url\": \"https://staging-api.kelnir.example\",\n"
      "  \"deployment_mode\": \"standalone\",\n"
      "  \"client_id\": \"shell-1500-59682fc8\",\n"
      "  \"sync_interval_secs\": 30,\n"
      "  \"backup_interval_mins\": 30,\n"
      "  \"hub_url\": \"\",\n"
      "  \"facility_id\": \"\",\n"
      "  \"organization_id\": \"\",\n"
      "  \"setup_completed\": false\n"
      "}";
  EXPECT_EQ(serialize_app_config_pretty(sample_defaults()), expected);
}

TEST(ConfigWriter, CompactFormHasNoWhiteSpace) {
  AppConfig c = sample_defaults();
  c.deployment_mode = DeploymentMode::lan_client;
  c.setup_completed = true;
  c.sync_interval_secs = 0;
  c.backup_interval_mins = UINT64_MAX;
  // The compact form has no blank at all, and UINT64_MAX is written as its full twenty-digit
  // decimal.
  EXPECT_EQ(serialize_app_config(c),
            "{\"api_url\":\"https://api.kelnir.example\",\"cloud_api_url\":\"https://staging-api.kelnir.example\","
            "\"deployment_mode\":\"lan_client\",\"client_id\":\"shell-1500-59682fc8\",\"sync_interval_secs\":0,"
            "\"backup_interval_mins\":18446744073709551615,\"hub_url\":\"\",\"facility_id\":\"\","
            "\"organization_id\":\"\",\"setup_completed\":true}");
}

TEST(ConfigWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  AppConfig c = sample_defaults();
  // The literal is split after the 0x1b escape because a hex escape would also swallow the
  // following "e", and the NUL is appended on its own because building a std::string from a
  // literal stops at the first NUL.
  c.facility_id = std::string(
                      "a\tb\"c\\d\x1b"
                      "e/f\xC3\xBC") +
                  '\0' + "\b\f\n\r\x7f";
  const std::string text = serialize_app_config(c);
  EXPECT_NE(text.find(R"("facility_id":"a\tb\"c\\d\u001be/f)"
                      "\xC3\xBC"
                      R"(\u0000\b\f\n\r)"
                      "\x7f\""),
            std::string::npos)
      << text;
  // Reading the pretty form back must give the same config, NUL byte included.
  auto back = parse_app_config(serialize_app_config_pretty(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ConfigWriter, DeploymentModeIsItsQuotedName) {
  EXPECT_EQ(serialize_deployment_mode(DeploymentMode::lan_hub), "\"lan_hub\"");
  // standalone with its two quotes is 12 characters.
  EXPECT_EQ(serialize_deployment_mode(DeploymentMode::standalone).size(), 12u);
  EXPECT_EQ(serialize_deployment_mode(DeploymentMode::web_only), "\"web_only\"");
}

TEST(ConfigReader, RoundTripsEveryMemberAndExtremeIntervals) {
  // These values follow the positional order shared by the aggregate and the ten-element array
  // form, api_url first and setup_completed last.
  AppConfig c{"http://h:1/x",
              "https://c",
              DeploymentMode::web_only,
              "id-1",
              UINT64_MAX,
              0,
              "http://hub",
              "fac \xF0\x9F\x98\x80",
              "org",
              true};
  // Both interval extremes and a four-byte UTF-8 character in the facility id survive writing and
  // reading.
  auto back = parse_app_config(serialize_app_config_pretty(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ConfigReader, MissingMembersTakeTheirDefaults) {
  // Only api_url is required: an object holding just it, or an array of one element, loads with
  // every other member at its default.
  for (const char* text : {R"({"api_url":""})", R"(["" ])"}) {
    auto first = parse_app_config(text);
    auto second = parse_app_config(text);
    ASSERT_TRUE(first && second) << text;
    EXPECT_EQ(first->api_url, "");
    EXPECT_EQ(first->cloud_api_url, DEFAULT_CLOUD_API_URL);
    EXPECT_EQ(first->deployment_mode, DeploymentMode::standalone);
    EXPECT_EQ(first->sync_interval_secs, 30u);
    EXPECT_EQ(first->backup_interval_mins, 30u);
    EXPECT_EQ(first->hub_url, "");
    EXPECT_EQ(first->facility_id, "");
    EXPECT_EQ(first->organization_id, "");
    EXPECT_FALSE(first->setup_completed);
    // A made-up id starts with "shell-".
    EXPECT_TRUE(first->client_id.starts_with("shell-"));
    // A missing id is made afresh at every read.
    EXPECT_NE(first->client_id, second->client_id);
  }
}

struct ReadableCase {
  const char* name;
  std::string text;
  AppConfig expected;  // client_id checked only when non-empty
};

// Builds an expected config from AppConfig's own member defaults with the given api_url and the
// default cloud address, then applies the case's changes; the cases hold only while those member
// defaults match what the reader gives absent members.
AppConfig with(std::string api, auto change) {
  AppConfig c;
  c.api_url = std::move(api);
  c.cloud_api_url = std::string(DEFAULT_CLOUD_API_URL);
  change(c);
  return c;
}

// `levels` of nesting, arrays and objects in turn, with a scalar and a
// sibling at every level: [{"k":[{"k":...}, 1]}, "s"] and so on.
std::string deep_value(int levels) {
  std::string text;
  // For two levels this builds [{"k":null,"s":"}"},1]: even levels open an array closed by ",1]",
  // odd levels an object whose sibling string holds a "}" that must not be taken for a closing
  // brace.
  for (int level = 0; level < levels; ++level) text += level % 2 == 0 ? "[" : R"({"k":)";
  text += "null";
  for (int level = levels - 1; level >= 0; --level) text += level % 2 == 0 ? ",1]" : R"(,"s":"}"})";
  return text;
}

TEST(ConfigReader, AcceptsTheseTexts) {
  // Only the four JSON white-space bytes may surround tokens, unknown members may repeat and hold
  // any well-formed value, the mode may be a one-member object in either form, and member names
  // match after escapes are decoded and only in exact case.
  const std::vector<ReadableCase> cases = {
      {"members in another order",
       R"({"setup_completed":true,"client_id":"c","hub_url":"h","api_url":"a","deployment_mode":"lan_hub",)"
       R"("sync_interval_secs":5,"backup_interval_mins":6,"facility_id":"f","organization_id":"o","cloud_api_url":"u"})",
       AppConfig{"a", "u", DeploymentMode::lan_hub, "c", 5, 6, "h", "f", "o", true}},
      {"array of ten", R"(["a","u","web_only","c",1,2,"h","f","o",true])",
       AppConfig{"a", "u", DeploymentMode::web_only, "c", 1, 2, "h", "f", "o", true}},
      {"array of four", R"(["a","u",{"lan_client":null},"c"])",
       with("a",
            [](AppConfig& c) {
              c.cloud_api_url = "u";
              c.deployment_mode = DeploymentMode::lan_client;
              c.client_id = "c";
            })},
      {"four white-space bytes around and between",
       " \t\r\n{ \"api_url\" \t:\r\n\"a\" ,\n\"client_id\":\"c\"\n}\r\n\t ",
       with("a", [](AppConfig& c) { c.client_id = "c"; })},
      {"unknown members of any kind, repeated",
       R"({"x":1,"api_url":"a","x":[1,-2.5e+3,{"k":null,"k":true}],"x":{},"y":"\u0000","z":false,"client_id":"c"})",
       with("a", [](AppConfig& c) { c.client_id = "c"; })},
      {"mode as an object with white space",
       R"({"api_url":"a","client_id":"c","deployment_mode": { "lan_hub" : null }})",
       with("a",
            [](AppConfig& c) {
              c.client_id = "c";
              c.deployment_mode = DeploymentMode::lan_hub;
            })},
      {"escapes decoded", R"({"api_url":"\/\"\\\b\f\n\r\t\u00fc\u00FC\ud83d\ude00","client_id":"c"})",
       with("/\"\\\b\f\n\r\t\xC3\xBC\xC3\xBC\xF0\x9F\x98\x80", [](AppConfig& c) { c.client_id = "c"; })},
      {"member name spelt with an escape", R"({"api\u005furl":"a","client_id":"c"})",
       with("a", [](AppConfig& c) { c.client_id = "c"; })},
      {"name differing in case is another member", R"({"API_URL":"x","api_url":"a","Api_url":"y","client_id":"c"})",
       with("a", [](AppConfig& c) { c.client_id = "c"; })},
      {"largest and smallest intervals",
       R"({"api_url":"a","client_id":"c","sync_interval_secs":18446744073709551615,"backup_interval_mins":0})",
       with("a",
            [](AppConfig& c) {
              c.client_id = "c";
              c.sync_interval_secs = UINT64_MAX;
              c.backup_interval_mins = 0;
            })},
      {"unknown value nested deeper than any stack would hold",
       R"({"api_url":"a","client_id":"c","deep":)" + deep_value(200000) + "}",
       with("a", [](AppConfig& c) { c.client_id = "c"; })},
  };
  for (const auto& tc : cases) {
    auto got = parse_app_config(tc.text);
    // The failure message carries the reader's error text, to show why an expected text was
    // refused.
    ASSERT_TRUE(got) << tc.name << ": " << got.error();
    AppConfig expected = tc.expected;
    if (expected.client_id.empty()) expected.client_id = got->client_id;
    EXPECT_EQ(*got, expected) << tc.name;
  }
}

TEST(ConfigReader, RefusesTheseTexts) {
  // ok_head is a valid start, so in the cases built on it only the member after it can make the
  // text refused.
  const std::string ok_head = R"({"api_url":"a",)";
  // Refused: a known member twice even with the same value, any number other than a plain
  // non-negative integer below 2 to the 64, a wrong type or null for a known member, mode names
  // outside the lower-case set, other white space, a byte-order mark, trailing text, comments, and
  // malformed text or invalid UTF-8 even inside unknown members.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty text", ""},
      {"white space only", " \n\t\r"},
      {"empty object", "{}"},
      {"empty array", "[]"},
      {"eleven elements", R"(["a","u","standalone","c",1,2,"h","f","o",true,"x"])"},
      {"api_url missing", R"({"hub_url":"h"})"},
      {"api_url twice with equal values", R"({"api_url":"a","api_url":"a"})"},
      {"known member twice", R"({"api_url":"a","hub_url":"h","hub_url":"i"})"},
      {"fraction", ok_head + R"("sync_interval_secs":30.0})"},
      {"exponent", ok_head + R"("sync_interval_secs":3e1})"},
      {"capital exponent", ok_head + R"("sync_interval_secs":3E1})"},
      {"negative", ok_head + R"("sync_interval_secs":-1})"},
      {"minus zero", ok_head + R"("backup_interval_mins":-0})"},
      {"leading zero", ok_head + R"("sync_interval_secs":030})"},
      {"two to the 64", ok_head + R"("sync_interval_secs":18446744073709551616})"},
      {"digits in a string", ok_head + R"("sync_interval_secs":"30"})"},
      {"null interval", ok_head + R"("sync_interval_secs":null})"},
      {"flag as string", ok_head + R"("setup_completed":"true"})"},
      {"flag as number", ok_head + R"("setup_completed":1})"},
      {"flag as null", ok_head + R"("setup_completed":null})"},
      {"null text", ok_head + R"("hub_url":null})"},
      {"number text", R"({"api_url":5})"},
      {"mode in capitals", ok_head + R"("deployment_mode":"LAN_HUB"})"},
      {"unknown mode", ok_head + R"("deployment_mode":"hub"})"},
      {"mode object with non-null value", ok_head + R"("deployment_mode":{"lan_hub":{}})"},
      {"mode object with two members", ok_head + R"("deployment_mode":{"lan_hub":null,"web_only":null}})"},
      {"mode empty object", ok_head + R"("deployment_mode":{}})"},
      {"mode null", ok_head + R"("deployment_mode":null})"},
      {"form feed before", "\f{\"api_url\":\"a\"}"},
      {"vertical tab after", "{\"api_url\":\"a\"}\v"},
      {"byte-order mark", "\xEF\xBB\xBF{\"api_url\":\"a\"}"},
      {"comma before closing brace", R"({"api_url":"a",})"},
      {"comma before closing bracket", R"(["a",])"},
      {"second object", R"({"api_url":"a"}{})"},
      {"comma after", R"({"api_url":"a"},)"},
      {"comment after", R"({"api_url":"a"}//)"},
      {"comment before", R"(/**/{"api_url":"a"})"},
      {"NUL after", std::string(R"({"api_url":"a"})") + '\0'},
      {"raw tab in a string", "{\"api_url\":\"a\tb\"}"},
      {"raw line feed in a string", "{\"api_url\":\"a\nb\"}"},
      {"unknown escape", R"({"api_url":"\x41"})"},
      {"single-quote escape", R"({"api_url":"\'"})"},
      {"lone high surrogate", R"({"api_url":"\ud800"})"},
      {"high surrogate then other escape", R"({"api_url":"\ud800\u0041"})"},
      {"lone low surrogate", R"({"api_url":"\udc00"})"},
      {"short unicode escape", R"({"api_url":"\u12"})"},
      {"unclosed string", R"({"api_url":"a)"},
      {"unclosed object", R"({"api_url":"a")"},
      {"missing colon", R"({"api_url" "a"})"},
      {"missing comma", R"({"api_url":"a" "hub_url":"b"})"},
      {"single quotes", "{'api_url':'a'}"},
      {"bare key", "{api_url:\"a\"}"},
      {"top-level string", R"("a")"},
      {"top-level null", "null"},
      {"top-level number", "1"},
      {"top-level flag", "true"},
      {"malformed unknown array", ok_head + R"("x":[1,]})"},
      {"malformed unknown literal", R"({"x":tru,"api_url":"a"})"},
      {"malformed unknown number", ok_head + R"("x":01})"},
      {"malformed unknown fraction", ok_head + R"("x":1.})"},
      {"unknown value NaN", ok_head + R"("x":NaN})"},
      {"null array element", R"([null])"},
      {"null later array element", R"(["a",null])"},
      {"invalid UTF-8", "{\"api_url\":\"\xC3\"}"},
      {"overlong UTF-8", "{\"api_url\":\"\xC0\xAF\"}"},
      {"UTF-8 surrogate", "{\"api_url\":\"\xED\xA0\x80\"}"},
      {"deep unknown value left open", ok_head + R"("deep":)" + deep_value(5000).substr(0, 30000) + "}"},
      {"deep unknown value closed by the wrong bracket",
       ok_head + R"("deep":)" + std::string(5000, '[') + "}" + std::string(4999, ']') + "}"},
  };
  // The first deep case keeps 30000 of deep_value(5000)'s 45004 bytes, that is its 15004 bytes of
  // openings and null and only part of its closers, so levels stay open; the second opens 5000
  // arrays and closes the innermost with a brace.
  for (const auto& [name, text] : cases) {
    auto got = parse_app_config(text);
    EXPECT_FALSE(got) << name;
  }
}

}  // namespace
}  // namespace kelnir::settings
