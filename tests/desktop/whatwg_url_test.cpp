/*
 * Checks `kelnir::serialize_absolute_url` against a table of inputs, each with the serialized URL
 * it must give or nullptr for an input that must be rejected. The table covers scheme and host
 * case folding, dot segments, default ports, percent-encoding that differs between special schemes
 * and `kelnir`, backslashes, hex IPv4 hosts, and malformed hosts and ports.
 */
#include "whatwg_url.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
  const char* input;
  const char* expected;  // nullptr: not a valid absolute URL
};

// Without this, GoogleTest would print a failing case's struct as raw bytes; with it, the case is
// named by its quoted input.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class SerializeAbsoluteUrl : public ::testing::TestWithParam<Case> {};

TEST_P(SerializeAbsoluteUrl, MatchesTheUrlStandard) {
  const auto& c = GetParam();
  auto got = kelnir::serialize_absolute_url(c.input);
  if (c.expected == nullptr) {
    // On an unexpected success, the produced URL is printed; `value_or("")` avoids touching an
    // empty optional.
    EXPECT_FALSE(got.has_value()) << c.input << " -> " << got.value_or("");
  } else {
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(*got, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SerializeAbsoluteUrl,
    ::testing::Values(
        Case{"kelnir://open", "kelnir://open"},
        Case{"KELNIR://Open/Patient?id=7#top", "kelnir://Open/Patient?id=7#top"},
        Case{"kelnir://open/", "kelnir://open/"},
        Case{"kelnir:open?x=1", "kelnir:open?x=1"},
        Case{"kelnir:/a/../b", "kelnir:/b"},
        Case{"  kelnir://x/a b\t", "kelnir://x/a%20b"},
        Case{"HTTP://Example.COM", "http://example.com/"},
        Case{"https://example.com:443/a/./b/../c", "https://example.com/a/c"},
        Case{"http://example.com:8080", "http://example.com:8080/"},
        Case{"http://user:pw@host/", "http://user:pw@host/"},
        Case{"http://0x7f.1/", "http://127.0.0.1/"},
        Case{"http:\\\\host\\path", "http://host/path"},
        Case{"https://host/q?a='b c'", "https://host/q?a=%27b%20c%27"},
        Case{"kelnir://h/q?a='b'", "kelnir://h/q?a='b'"},
        Case{"http://h/\xc3\xbc", "http://h/%C3%BC"},
        Case{"file:///tmp/x", "file:///tmp/x"},
        Case{"", nullptr},
        Case{"no-scheme", nullptr},
        Case{"1abc://x", nullptr},
        Case{"http://", nullptr},
        Case{"http://host:99999/", nullptr},
        Case{"http://ho st/", nullptr},
        Case{"http://256.1.1.1.1/", nullptr},
        Case{"http://1.2.3.256/", nullptr}));

}  // namespace
