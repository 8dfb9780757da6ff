// Installation ids, address normalisation and the `mode` argument reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "settings/mode_arg.hpp"
#include "settings/records.hpp"
#include "settings/store.hpp"

namespace kelnir::settings {
namespace {

using namespace std::chrono;

// The id joins two parts. The first reading gives milliseconds since 1970 in decimal, and the
// second gives nanoseconds in lowercase hex, so 1,500,000,200 becomes 59682fc8.
TEST(ClientId, FormFromTwoClockReadings) {
  const system_clock::time_point first{duration_cast<system_clock::duration>(milliseconds(1500))};
  const system_clock::time_point second{duration_cast<system_clock::duration>(nanoseconds(1'500'000'200))};
  EXPECT_EQ(format_client_id(first, second), "shell-1500-59682fc8");
  // Readings before 1970 give zero in both parts rather than a negative number.
  const system_clock::time_point before_1970{duration_cast<system_clock::duration>(seconds(-5))};
  EXPECT_EQ(format_client_id(before_1970, before_1970), "shell-0-0");
  // No padding: 2001-09-09T01:46:40Z is the first 13-digit millisecond value.
  const system_clock::time_point billennium{duration_cast<system_clock::duration>(seconds(1'000'000'000))};
  EXPECT_EQ(format_client_id(billennium, billennium), "shell-1000000000000-de0b6b3a7640000");
}

// The pattern allows no leading zero in either part, and two calls made back to back must still
// differ.
TEST(ClientId, FreshIdsFromTheClock) {
  const std::string a = generate_client_id();
  const std::string b = generate_client_id();
  EXPECT_TRUE(std::regex_match(a, std::regex("shell-[1-9][0-9]*-[1-9a-f][0-9a-f]*"))) << a;
  EXPECT_NE(a, b);
}

// Only client_id is generated on each call; every other default field is fixed.
TEST(Defaults, RecordsDifferOnlyInTheirIds) {
  AppConfig a = default_app_config();
  AppConfig b = default_app_config();
  EXPECT_NE(a.client_id, b.client_id);
  b.client_id = a.client_id;
  EXPECT_EQ(a, b);
  // These are the same fallbacks that normalize_api_url and the loader put in place of empty or
  // legacy addresses.
  EXPECT_EQ(a.api_url, DEFAULT_API_URL);
  EXPECT_EQ(a.cloud_api_url, DEFAULT_CLOUD_API_URL);
  EXPECT_EQ(a.deployment_mode, DeploymentMode::standalone);
  EXPECT_EQ(a.sync_interval_secs, 30u);
  EXPECT_EQ(a.backup_interval_mins, 30u);
  EXPECT_FALSE(a.setup_completed);
}

// White space is trimmed from both ends before trailing slashes are cut, so in "8080 /" the space
// before the slash stays. A result that is empty, or that equals LEGACY_API_URL exactly, becomes
// DEFAULT_API_URL.
TEST(NormalizeApiUrl, Table) {
  const std::string legacy(LEGACY_API_URL);
  const std::string dflt(DEFAULT_API_URL);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"\thttp://127.0.0.1:8080\n", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080 /", "http://127.0.0.1:8080 "},
      {"https://", "https:"},
      {"", dflt},
      {"   ", dflt},
      {"///", dflt},
      {"HTTPS://Example.COM/", "HTTPS://Example.COM"},
      {legacy, dflt},
      {"  " + legacy + "// \n", dflt},
      {"https://KELNIR" + legacy.substr(14), "https://KELNIR" + legacy.substr(14)},
      // U+00A0, U+3000, U+2028 and U+0085 are white space; U+200B and U+FEFF are not.
      {"\xC2\xA0\xE3\x80\x80http://a/\xE2\x80\xA8\xC2\x85", "http://a"},
      {"\xE2\x80\x8Bhttp://a", "\xE2\x80\x8Bhttp://a"},
      {"http://a/\xEF\xBB\xBF", "http://a/\xEF\xBB\xBF"},
      {"\xEF\xBB\xBF" + legacy, "\xEF\xBB\xBF" + legacy},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_api_url(in), out) << in;
}

TEST(LegacyEndpoint, IsAContainerHostOfTheExpectedForm) {
  EXPECT_TRUE(LEGACY_API_URL.starts_with("https://"));
  EXPECT_TRUE(LEGACY_API_URL.ends_with(".containers-cloud.example"));
}

// A mode is either its bare name or a map whose only key is that name and whose value is null.
TEST(ModeArgument, AcceptedForms) {
  EXPECT_EQ(read_deployment_mode("lan_hub"), DeploymentMode::lan_hub);
  // The map form needs null as the value; any other value is refused with "expected unit".
  EXPECT_EQ(read_deployment_mode(nlohmann::json::parse(R"({"web_only":null})")), DeploymentMode::web_only);
  EXPECT_EQ(read_deployment_mode("standalone"), DeploymentMode::standalone);
  EXPECT_EQ(read_deployment_mode("lan_client"), DeploymentMode::lan_client);
}

TEST(ModeArgument, RefusalReasons) {
  const std::string names = "one of `standalone`, `lan_client`, `lan_hub`, `web_only`";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"("LAN_HUB")", "unknown variant `LAN_HUB`, expected " + names},
      {R"({"Lan_hub":1})", "unknown variant `Lan_hub`, expected " + names},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"lan_hub":null,"web_only":null})", "invalid value: map, expected map with a single key"},
      {R"({"lan_hub":1})", "invalid type: integer `1`, expected unit"},
      {R"({"lan_hub":-5})", "invalid type: integer `-5`, expected unit"},
      {R"({"lan_hub":1.5})", "invalid type: floating point `1.5`, expected unit"},
      {R"({"lan_hub":"x\"\t"})", "invalid type: string \"x\\\"\\t\", expected unit"},
      {R"({"lan_hub":"a\u0000\u0001\u007f\u0085\u200b\u00fc\\"})",
       "invalid type: string \"a\\0\\u{1}\\u{7f}\\u{85}\\u{200b}\xC3\xBC\\\\\", expected unit"},
      {R"({"lan_hub":{}})", "invalid type: map, expected unit"},
      {R"({"lan_hub":[]})", "invalid type: sequence, expected unit"},
      {R"({"lan_hub":false})", "invalid type: boolean `false`, expected unit"},
      {"null", "invalid type: null, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"30.0", "invalid type: floating point `30.0`, expected string or map"},
      {"1e21", "invalid type: floating point `1000000000000000000000.0`, expected string or map"},
      {"1.5e-7", "invalid type: floating point `0.00000015`, expected string or map"},
      {R"(["lan_hub"])", "invalid type: sequence, expected string or map"},
  };
  // Each argument is parsed from JSON text first. The escapes in the inputs are therefore JSON
  // escapes, while the expected reasons use the reader's own escaping.
  for (const auto& [arg, reason] : cases) {
    auto got = read_deployment_mode(nlohmann::json::parse(arg));
    ASSERT_FALSE(got) << arg;
    EXPECT_EQ(got.error(), reason) << arg;
  }
}

}  // namespace
}  // namespace kelnir::settings
