/*
 * Checks the two access-list pattern kinds against tables. GlobPattern::compile turns a text into
 * a pattern whose matches tests a whole label. UrlPattern::compile builds one that matches a
 * PageAddress already read by PageAddress::parse. Each table row is compiled first and must
 * compile before it is matched, so a compile failure stops that test before any match is checked.
 * A second test for each kind feeds malformed texts and requires the error to quote the refused
 * pattern text.
 */
#include "shell/acl/pattern.hpp"

#include <gtest/gtest.h>

namespace shell::acl {
namespace {

// The rows pin that a glob must cover the whole label and compares case-sensitively: "main"
// refuses "Main", "main2" and "xmain". For "abcbc" against "a*b*c", the first star must take
// nothing and the second must take "bcb", not stop at the first "c". Brackets, "!" negation,
// ranges, a backslash escape and doubled stars are covered too.
TEST(GlobPattern, MatchesWholeLabel) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"main-*", "main-1", true},
      {"main-*", "main", false},
      {"*-pane", "left-pane", true},
      {"*-pane", "left-pane2", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b*c", "abcbc", true},
      {"w?n", "win", true},
      {"w?n", "wn", false},
      {"[mw]ain", "wain", true},
      {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"**x", "abx", true},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    // ASSERT stops the loop at the first pattern that fails to compile and prints its error, so no
    // later row is matched against an empty result.
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
}

TEST(GlobPattern, MalformedPatternIsAnError) {
  // Each text is broken in a different way: an unclosed bracket, a bracket holding only a
  // negation, a trailing backslash with nothing to escape, and a range whose ends are reversed.
  for (const char* text : {"main[", "[!", "ab\\", "[z-a]"}) {
    auto pattern = GlobPattern::compile(text);
    ASSERT_FALSE(pattern) << text;
    // The error text must contain the pattern itself, so a refused rule can be identified from its
    // message.
    EXPECT_NE(pattern.error().text().find(text), std::string::npos) << pattern.error();
  }
}

// Scheme and host are fixed, and the page side is compared without regard to case. ":*" admits any
// valid port, or none. A page that only mentions the host inside userinfo, query, fragment, data
// text or a longer host name must fail. So must a port of 99999 or "12ab". With no port in the
// pattern, ":80" still matches for http while ":81" does not.
TEST(UrlPattern, FixesSchemeAndHostAndAdmitsAnyPortPathQuery) {
  struct Case {
    const char* pattern;
    const char* page;
    bool match;
  };
  const Case cases[] = {
      {"http://127.0.0.1:*", "http://127.0.0.1:50872/login?desktop=1&v=1.0.37", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:1/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:3000/a/b#frag", true},
      {"http://127.0.0.1:*", "HTTP://127.0.0.1:3000/", true},
      {"http://127.0.0.1:*", "https://127.0.0.1:50872/", false},
      {"http://127.0.0.1:*", "http://127.0.0.2:50872/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:80@example.com/", false},
      {"http://127.0.0.1:*", "http://example.com/?http://127.0.0.1:1", false},
      {"http://127.0.0.1:*", "http://example.com#http://127.0.0.1:1", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:99999/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:12ab/", false},
      {"http://127.0.0.1:*", "data:text/html,<p>http://127.0.0.1:1</p>", false},
      {"http://127.0.0.1:*", "about:blank", false},
      {"http://127.0.0.1:*", "", false},
      {"http://localhost:*", "http://localhost:5173/", true},
      {"http://localhost:*", "http://LocalHost:5173/", true},
      {"http://localhost:*", "http://localhost.:5173/", false},
      {"http://localhost:*", "http://[::1]:5173/", false},
      {"http://localhost:8080", "http://localhost:8080/", true},
      {"http://localhost:8080", "http://localhost:8081/", false},
      {"http://localhost", "http://localhost/", true},
      {"http://localhost", "http://localhost:80/", true},
      {"http://localhost", "http://localhost:81/", false},
      {"http://[::1]:*", "http://[::1]:9/", false},  // the URL reader refuses IPv6 literals
      {"http://localhost:*/app/*", "http://localhost:1/app/x?y", true},
      {"http://localhost:*/app/*", "http://localhost:1/other", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    auto page = PageAddress::parse(c.page);
    // A page that PageAddress::parse refuses counts as no match, so rows such as "about:blank" and
    // "" hold whichever of the parser or the pattern says no.
    EXPECT_EQ(page.has_value() && pattern->matches(*page), c.match) << c.pattern << " vs " << c.page;
  }
}

TEST(UrlPattern, MalformedPatternIsAnError) {
  // The refused texts cover a missing scheme, an empty or wildcard host, a non-numeric or
  // too-large port, a bare colon, a query, userinfo, a scheme starting with a digit, an unclosed
  // bracket in the path and a fragment.
  for (const char* text : {"127.0.0.1:*", "http://", "http://:*", "http://*:*", "http://a:port", "http://a:70000",
                           "http://a:", "http://a/?q=1", "http://u@a:*", "1http://a", "http://a/[", "http://a/b#c"}) {
    auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_NE(pattern.error().text().find(text), std::string::npos) << pattern.error();
  }
}

}  // namespace
}  // namespace shell::acl
