/*
 * Tests how release manifests are read and rejected, and the helpers around them.
 * read_release_manifest turns JSON into a version, notes and either a platform map or one
 * top-level package, and fails with fixed texts. check_rfc3339 validates publication dates and
 * parse_content_length reads the Content-Length header. platform_keys and fill_endpoint pick the
 * manifest entry for a platform and build the endpoint URL. read_updater_settings checks
 * configured endpoints.
 */
#include <gtest/gtest.h>

#include "updater/facility.hpp"
#include "updater/platform.hpp"
#include "updater/release_manifest.hpp"

namespace kelnir::updater {
namespace {

// One platform entry, reused inside a manifest below; the signature text is compared as given, not
// decoded.
constexpr const char* kEntry = R"({"url":"https://example.test/p.exe","signature":"c2ln"})";

TEST(ReleaseManifest, ReadsVersionNotesDateAndPlatforms) {
  // "vv1.0.38" tests that all leading v's are stripped. The date has a fraction and an offset. The
  // unknown "extra" key is ignored rather than refused.
  auto m = read_release_manifest(
      std::string(R"({"version":"vv1.0.38","notes":"Fixes","pub_date":"2026-01-02T03:04:05.5+01:00",)") +
      R"("platforms":{"windows-x86_64":)" + kEntry + R"(},"extra":1})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version.text(), "1.0.38");  // every leading "v" goes
  EXPECT_EQ(m->notes, "Fixes");
  ASSERT_TRUE(m->platforms.has_value());
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://example.test/p.exe");

  // "name" stands in for "version", and a top-level url and signature form the single package in
  // place of a platform map. A null for notes reads as no notes.
  auto by_name =
      read_release_manifest(R"({"name":"1.0.38","url":"https://example.test/p","signature":"c2ln","notes":null})");
  ASSERT_TRUE(by_name.has_value()) << by_name.error();
  EXPECT_FALSE(by_name->notes.has_value());
  ASSERT_TRUE(by_name->package.has_value());
  EXPECT_EQ(by_name->package->signature, "c2ln");
}

TEST(ReleaseManifest, RefusesInvalidManifestsWithTheirTexts) {
  struct Case {
    std::string body;
    std::string error;  // exact text, or a prefix when it ends in "*"
  };
  // "name" with "version" counts as a duplicate `version`. "1.0" is not a full version and "p.exe"
  // is not an absolute URL, so both must fail with some text. A null signature reads as missing.
  const Case cases[] = {
      {R"({"notes":"x","url":"https://e/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.38","pub_date":"yesterday","url":"https://e/p","signature":"s"})",
       "invalid value for `pub_date`: *"},
      {R"({"version":"1.0.38"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.38","url":"https://e/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.38","platforms":null,"url":"https://e/p","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.38","version":"1.0.39","url":"https://e/p","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"1.0.38","name":"1.0.39","url":"https://e/p","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"1.0","url":"https://e/p","signature":"s"})", "*"},
      {R"({"version":38,"url":"https://e/p","signature":"s"})", "invalid type: number*"},
      {R"({"version":"1.0.38","platforms":{"windows-x86_64":{"url":"https://e/p"}}})", "missing field `signature`"},
      {R"({"version":"1.0.38","platforms":{"windows-x86_64":{"url":"p.exe","signature":"s"}}})", "*"},
      {R"(["1.0.38"])", "invalid type: sequence*"},
  };
  for (const auto& c : cases) {
    auto m = read_release_manifest(c.body);
    ASSERT_FALSE(m.has_value()) << c.body;
    // A trailing "*" makes the expected text a prefix, for messages that go on with parser
    // details.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(m.error().text().starts_with(c.error.substr(0, c.error.size() - 1))) << c.body << " -> " << m.error();
    } else {
      EXPECT_EQ(m.error(), c.error) << c.body;
    }
  }
}

TEST(ReleaseManifest, DatesFollowRfc3339) {
  // Accepted: a leap second, a lowercase "z" and "t", and a fraction with a negative offset.
  // Refused: a bare date, a missing offset, 29 February in a non-leap year, month 13, hour 24, a
  // one-digit offset hour, an empty fraction and free text.
  for (const char* good : {"2026-01-02T03:04:05Z", "2024-02-29T23:59:60z", "2026-12-31t00:00:00.123456-05:30"})
    EXPECT_TRUE(check_rfc3339(good).has_value()) << good;
  for (const char* bad : {"2026-01-02", "2026-01-02T03:04:05", "2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-01-02T24:00:00Z", "2026-01-02T03:04:05+1:00", "2026-01-02T03:04:05.Z", "Jan 2 2026"})
    EXPECT_FALSE(check_rfc3339(bad).has_value()) << bad;
}

TEST(ReleaseManifest, ContentLengthCountsOnlyPlainDecimal) {
  // One leading "+" is allowed, and the largest 64-bit value still fits. One more overflows, and
  // signs, suffixes, spaces and a second "+" give no length.
  EXPECT_EQ(parse_content_length("4096"), 4096u);
  EXPECT_EQ(parse_content_length("+4096"), 4096u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ULL);
  for (const char* none : {"", "+", "-1", "4k", " 12", "18446744073709551616", "++1"})
    EXPECT_FALSE(parse_content_length(none).has_value()) << none;
}

TEST(ReleaseManifest, PlatformKeysAndEndpointPlaceholders) {
  PlatformFacts windows{"windows", "x86_64", "nsis"};
  // The bundle-specific key is tried before the generic one; without a bundle type only the
  // generic key exists.
  EXPECT_EQ(platform_keys(windows), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys(PlatformFacts{"linux", "x86_64", std::nullopt}), (std::vector<std::string>{"linux-x86_64"}));

  auto current = shell::parse_semver("1.0.37+b.1");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(fill_endpoint("https://u.example/updates", *current, windows), "https://u.example/updates");
  // Placeholders are replaced both raw and percent-encoded. The "+" of the build metadata is
  // encoded as %2B in the result.
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?k={{bundle_type}}",
                          *current, windows),
            "https://u.example/windows/x86_64/1.0.37%2Bb.1?k=nsis");
  // A platform without a bundle type fills {{bundle_type}} with "unknown".
  EXPECT_EQ(fill_endpoint("https://u.example/{{bundle_type}}", *current, PlatformFacts{"linux", "x86_64", {}}),
            "https://u.example/unknown");
}

TEST(ReleaseManifest, SettingsRefuseEndpointsThatAreNotHttps) {
  nlohmann::ordered_json good = {{"endpoints", {"https://updates.example/updates"}}, {"pubkey", "a2V5"}};
  EXPECT_TRUE(read_updater_settings(good).has_value());
  // One non-https endpoint among good ones refuses the whole settings with a single fixed text.
  for (const char* endpoint : {"http://updates.example/updates", "ftp://updates.example/updates", "HTTP://x/updates"}) {
    nlohmann::ordered_json bad = {{"endpoints", {"https://ok.example/updates", endpoint}}, {"pubkey", "a2V5"}};
    auto read = read_updater_settings(bad);
    ASSERT_FALSE(read.has_value()) << endpoint;
    EXPECT_EQ(read.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

}  // namespace
}  // namespace kelnir::updater
