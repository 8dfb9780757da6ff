/*
 * Checks parse_semver and is_newer against semantic-version precedence, canonical text output and
 * the refusal of malformed versions. The helper v expects each text to parse and otherwise falls
 * back to a default Semver, so a bad row shows as a test failure rather than an access to an empty
 * result.
 */
#include <gtest/gtest.h>

#include "shell/semver.hpp"

namespace shell {
namespace {

Semver v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(Semver{});
}

// is_newer is strict, so equal versions are not newer. Build metadata also decides here:
// "+build.2" beats "+build.1", and "+build.1" beats no metadata at all.
TEST(Semver, NewerFollowsSemanticVersionPrecedence) {
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.38", "1.0.37", true},
      {"1.0.37", "1.0.37", false},
      {"1.0.36", "1.0.37", false},
      {"1.0.10", "1.0.9", true},  // numbers, not text
      {"2.0.0", "1.99.99", true},
      {"1.0.38-beta.1", "1.0.37", true},
      {"1.0.38", "1.0.38-beta.1", true},  // a release ranks above its pre-releases
      {"1.0.38-beta.1", "1.0.38", false},
      {"1.0.38-beta.11", "1.0.38-beta.2", true},  // numeric identifiers by value
      {"1.0.38-beta", "1.0.38-alpha", true},
      {"1.0.38-alpha.1", "1.0.38-alpha", true},    // more identifiers rank higher
      {"1.0.38-alpha", "1.0.38-1", true},          // alphanumeric above numeric
      {"1.0.37+build.2", "1.0.37+build.1", true},  // build metadata breaks the tie
      {"1.0.37+build.1", "1.0.37", true},
      {"1.0.37+build.1", "1.0.37+build.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(v(c.offered), v(c.current)), c.newer) << c.offered << " vs " << c.current;
}

TEST(Semver, ParsesAndWritesCanonicalForm) {
  EXPECT_EQ(v("1.2.3").text(), "1.2.3");
  EXPECT_EQ(v("1.2.3-rc.1+sha.5114f85").text(), "1.2.3-rc.1+sha.5114f85");
  // Major is an unsigned 64-bit value: the largest one parses, and the next value up is refused in
  // the test below.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615ULL);
}

TEST(Semver, RefusesWhatIsNoSemanticVersion) {
  // Rejects missing or extra parts, leading zeros in numbers and in numeric pre-release
  // identifiers, empty identifiers or suffixes, spaces, a "v" prefix, and overflow past 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a b", "v1.2.3", "18446744073709551616.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace shell
