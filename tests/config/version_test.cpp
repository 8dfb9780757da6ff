#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/semantic_version.hpp"

namespace kelnir::config {
namespace {

using shell::SemanticVersion;

TEST(SemanticVersion, ParsesReleaseNumbers) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"1.0.37", {1, 0, 37}},
      {"0.0.0", {0, 0, 0}},
      {"10.20.30", {10, 20, 30}},
      {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SemanticVersion, RefusesMalformedText) {
  const char* cases[] = {
      "",        "1",       "1.0",     "1.0.37.1",    "01.0.37",        "1.00.37",
      "1.0.037", "1..37",   "1.0.",    ".1.0",        "a.b.c",          "1.0.3x",
      " 1.0.37", "1.0.37 ", "+1.0.37", "1.0.37-rc.1", "1.0.37+build.5", "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    auto parsed = parse_semantic_version(text);
    EXPECT_FALSE(parsed) << "accepted \"" << text << "\"";
    if (!parsed) {
      EXPECT_NE(parsed.error().text().find(text), std::string::npos) << parsed.error();
    }
  }
}

TEST(SemanticVersion, OrdersNumerically) {
  const char* ascending[] = {"0.9.9", "1.0.9", "1.0.10", "1.0.37", "1.0.38", "1.1.0", "1.9.0", "1.10.0", "2.0.0"};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i - 1]);
    auto higher = parse_semantic_version(ascending[i]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(*lower, *higher) << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(AppVersionText, BuiltInVersionAndAbsentVersion) {
  auto builtin = build_app_context({});
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_EQ(shell::app_version_text(*builtin), "1.0.37");
  EXPECT_EQ(builtin->identity.package_version, (SemanticVersion{1, 0, 37}));
  EXPECT_LT(builtin->identity.package_version, *parse_semantic_version("1.0.38"));
  EXPECT_LT(builtin->identity.package_version, *parse_semantic_version("1.1.0"));

  Constants without = builtin_constants();
  without.version.reset();
  auto context = build_app_context_from(without, {});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(shell::app_version_text(*context), "unknown");
}

// A definition whose development address or version does not parse must not
// be built; start-up turns the error into its one-line message and exit 101.
TEST(BuildAppContext, FailsOnUnparsableBuiltInValues) {
  struct Case {
    const char* name;
    void (*alter)(Constants&);
    const char* expected_in_error;
  };
  const Case cases[] = {
      {"dev url without scheme", [](Constants& c) { c.dev_url = "127.0.0.1:3009/"; }, "development address"},
      {"dev url with bad port", [](Constants& c) { c.dev_url = "http://127.0.0.1:99999/"; }, "development address"},
      {"dev url with empty host", [](Constants& c) { c.dev_url = "http://:3009/"; }, "development address"},
      {"two-part version", [](Constants& c) { c.version = "1.0"; }, "package version"},
      {"version with leading zero", [](Constants& c) { c.version = "1.0.037"; }, "package version"},
      {"pre-release version", [](Constants& c) { c.version = "1.0.37-beta"; }, "package version"},
  };
  for (const auto& c : cases) {
    Constants constants = builtin_constants();
    c.alter(constants);
    auto context = build_app_context_from(constants, {});
    ASSERT_FALSE(context) << c.name;
    EXPECT_NE(context.error().text().find(c.expected_in_error), std::string::npos) << c.name << ": " << context.error();
  }
}

}  // namespace
}  // namespace kelnir::config
