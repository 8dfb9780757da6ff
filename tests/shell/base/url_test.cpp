/*
 * Checks shell::serialize_absolute_url against a table of inputs and the serialisations the URL
 * Standard gives them. A null expectation means the input is no valid absolute URL. Each row runs
 * as its own parameterised case. Outside Windows, a further test hands every input to Node.js,
 * collects its hrefs and compares them with the table, so the table itself stays checked. Rows
 * flagged node_differs are skipped in that comparison only.
 */
#include "shell/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// Named flag for the third Case field, so a row reads as marking the departure rather than
// carrying a bare true.
constexpr bool kNodeDiffers = true;

// One table row. The input is a string_view built with the sv suffix because some inputs hold an
// embedded NUL, which a C string would cut short.
struct Case {
  std::string_view input;
  const char* expected;       // nullptr: not a valid absolute URL
  bool node_differs = false;  // Node's URL departs from the standard on this one
};

// Prints the input as a JSON string, so control bytes and NUL in failing cases show escaped.
void PrintTo(const Case& c, std::ostream* os) { *os << nlohmann::json(std::string(c.input)).dump(); }

// The expected serialisations were produced by Node.js's `URL`, which follows
// the URL Standard; NodeAgreesWithTheTable re-checks them on every run.
const Case kCases[] = {
    Case{"kelnir://open"sv, "kelnir://open"},
    Case{"KELNIR://Open/Patient?id=7#top"sv, "kelnir://Open/Patient?id=7#top"},
    Case{"kelnir://open/"sv, "kelnir://open/"},
    Case{"kelnir:open?x=1"sv, "kelnir:open?x=1"},
    Case{"kelnir:/a/../b"sv, "kelnir:/b"},
    Case{"  kelnir://x/a b\t"sv, "kelnir://x/a%20b"},
    Case{"HTTP://Example.COM"sv, "http://example.com/"},
    Case{"https://example.com:443/a/./b/../c"sv, "https://example.com/a/c"},
    Case{"http://example.com:8080"sv, "http://example.com:8080/"},
    Case{"http://user:pw@host/"sv, "http://user:pw@host/"},
    Case{"http://0x7f.1/"sv, "http://127.0.0.1/"},
    Case{"http:\\\\host\\path"sv, "http://host/path"},
    Case{"https://host/q?a='b c'"sv, "https://host/q?a=%27b%20c%27"},
    Case{"kelnir://h/q?a='b'"sv, "kelnir://h/q?a='b'"},
    Case{"http://h/\xc3\xbc"sv, "http://h/%C3%BC"},
    Case{"file:///tmp/x"sv, "file:///tmp/x"},
    Case{""sv, nullptr},
    Case{"no-scheme"sv, nullptr},
    Case{"1abc://x"sv, nullptr},
    Case{"http://"sv, nullptr},
    Case{"http://host:99999/"sv, nullptr},
    Case{"http://ho st/"sv, nullptr},
    Case{"http://256.1.1.1.1/"sv, nullptr},
    Case{"http://1.2.3.256/"sv, nullptr},
    Case{"file:a"sv, "file:///a"},
    Case{"file:/a"sv, "file:///a"},
    Case{"file:?q"sv, "file:///?q"},
    Case{"file:"sv, "file:///"},
    Case{"file:#f"sv, "file:///#f"},
    Case{"file://host/a"sv, "file://host/a"},
    Case{"file://localhost/a"sv, "file:///a"},
    Case{"file:////a"sv, "file:////a"},
    Case{"file:/C:/x/../.."sv, "file:///C:/"},
    Case{"file:C|/a"sv, "file:///C:/a"},
    Case{"file:.."sv, "file:///"},
    Case{"file:/a/.."sv, "file:///"},
    Case{"http://0x10000000000000000/"sv, nullptr},
    Case{"http://4294967296/"sv, nullptr},
    Case{"http://4294967295/"sv, "http://255.255.255.255/"},
    Case{"http://0xffffffff/"sv, "http://255.255.255.255/"},
    Case{"http://1.0x100/"sv, "http://1.0.1.0/"},
    Case{"http://00000000000000000000000001/"sv, "http://0.0.0.1/"},
    Case{"http://1.2.3.4.5/"sv, nullptr},
    Case{"http://1.2.3.09/"sv, nullptr},
    Case{"http://foo.09/"sv, nullptr},
    Case{"http://09.foo/"sv, "http://09.foo/"},
    Case{"http://0x/"sv, "http://0.0.0.0/"},
    Case{"http://1.2.3.4./"sv, "http://1.2.3.4/"},
    Case{"o://@"sv, nullptr},
    Case{"o://user@"sv, nullptr},
    Case{"o://:@"sv, nullptr},
    Case{"o://@:80"sv, nullptr},
    Case{"o://:"sv, nullptr},
    Case{"o://:80"sv, nullptr},
    Case{"o://h:"sv, "o://h"},
    Case{"o://"sv, "o://"},
    Case{"o:///"sv, "o:///"},
    Case{"o:"sv, "o:"},
    Case{"o:/"sv, "o:/"},
    Case{"o://h@"sv, nullptr},
    Case{"o://u:@h"sv, "o://u@h"},
    Case{"o://:p@h"sv, "o://:p@h"},
    Case{"http://@host/"sv, "http://host/"},
    Case{"http://:@host/"sv, "http://host/"},
    Case{"http://u:@host/"sv, "http://u@host/"},
    Case{"http://:p@host/"sv, "http://:p@host/"},
    Case{"kelnir://open/session?token=abc#x y"sv, "kelnir://open/session?token=abc#x%20y"},
    Case{"kelnir://h/%2e/a"sv, "kelnir://h/a"},
    Case{"kelnir://h/a/%2E%2e/b"sv, "kelnir://h/b"},
    Case{"kelnir:/.//a"sv, "kelnir:/.//a"},
    Case{"kelnir://h//a"sv, "kelnir://h//a"},
    Case{"http://h/a?b#c#d"sv, "http://h/a?b#c#d"},
    Case{"http://h:80/"sv, "http://h/"},
    Case{"https://h:80/"sv, "https://h:80/"},
    Case{"ws://h:80/"sv, "ws://h/"},
    Case{"wss://h:443/"sv, "wss://h/"},
    Case{"ftp://h:21/"sv, "ftp://h/"},
    Case{"http://h/a\0b"sv, "http://h/a%00b"},
    Case{"http://h/{}`"sv, "http://h/%7B%7D%60"},
    Case{"kelnir://h/{}`"sv, "kelnir://h/%7B%7D%60"},
    Case{"http://h/?{}`'"sv, "http://h/?{}`%27"},
    Case{"http://h/#{}`<>"sv, "http://h/#{}%60%3C%3E"},
    Case{"kelnir://h%41/"sv, "kelnir://h%41/"},
    Case{"http://h%41/"sv, "http://ha/"},
    Case{"http://%30/"sv, "http://0.0.0.0/"},
    Case{"http://a..b/"sv, "http://a..b/"},
    Case{"http://h/<>\""sv, "http://h/%3C%3E%22"},
    Case{"mailto:a@b"sv, "mailto:a@b"},
    Case{"kelnir:a b"sv, "kelnir:a b"},
    Case{"kelnir: a"sv, "kelnir: a"},
    Case{"sc://\xc3\xbc/x"sv, "sc://%C3%BC/x"},
    Case{"HtTpS://H/a/b/c/../../.."sv, "https://h/"},
    Case{"http://h/./"sv, "http://h/"},
    Case{"http://h/.."sv, "http://h/"},
    // Node 20 drops the empty last segment here; the standard keeps it.
    Case{"kelnir://h/.."sv, "kelnir://h/", kNodeDiffers},
    Case{"kelnir://h/."sv, "kelnir://h/"},
    Case{"http:/h"sv, "http://h/"},
    Case{"http:h"sv, "http://h/"},
    Case{"https:///h"sv, "https://h/"},
    Case{"file://C:/a"sv, "file:///C:/a"},
    Case{"file://C|/a"sv, "file:///C:/a"},
    Case{"file://u@h/"sv, nullptr},
    Case{"file://h:80/"sv, nullptr},
    Case{"file:\\\\h\\a"sv, "file://h/a"},
    Case{"FILE:///a?b#c"sv, "file:///a?b#c"},
    Case{"file:///C|/../x"sv, "file:///C:/x"},
    Case{"http://0x100000000/"sv, nullptr},
    Case{"http://0x1g/"sv, "http://0x1g/"},
    Case{"http://99999999999999999999/"sv, nullptr},
    Case{"http://1.0x10000000000000000/"sv, nullptr},
    Case{"o://u@h:1/p"sv, "o://u@h:1/p"},
};

// Fixture that only carries the Case parameter; each table row becomes one test instance.
class SerializeAbsoluteUrl : public ::testing::TestWithParam<Case> {};

TEST_P(SerializeAbsoluteUrl, MatchesTheUrlStandard) {
  const auto& c = GetParam();
  auto got = shell::serialize_absolute_url(c.input);
  if (c.expected == nullptr) {
    // value_or shows the text that was wrongly produced, if any.
    EXPECT_FALSE(got.has_value()) << " -> " << got.value_or("");
  } else {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

// Each row becomes one instance, and the PrintTo overload above names that instance's input in
// failure output.
INSTANTIATE_TEST_SUITE_P(Links, SerializeAbsoluteUrl, ::testing::ValuesIn(kCases));

#ifndef _WIN32  // Node.js is on the Linux test machine only
// Runs every input of the table through Node.js's `URL` and compares its href
// (null when Node refuses the input) with the table.
TEST(SerializeAbsoluteUrlTable, NodeAgreesWithTheTable) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const auto& c : kCases) inputs.push_back(std::string(c.input));
  // Inputs travel through a temporary JSON file, named with the process id, rather than on the
  // command line, which cannot carry the NUL byte some inputs hold.
  const auto file = std::filesystem::temp_directory_path() / ("url-table-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << inputs.dump();
  const std::string script =
      "const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(inputs.map((i) => { try { return new URL(i).href; } catch { return null; } })));";
  // NODE_EXECUTABLE comes from the build. The script reads the file named by process.argv[1] and
  // prints one JSON array, holding an href or null for each input in table order.
  const std::string command = std::string(NODE_EXECUTABLE) + " -e \"" + script + "\" " + file.string();
  std::string out;
  // If popen fails, out stays empty, and the parse below then yields a non-array, so the assertion
  // fails and shows the empty answer.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  std::filesystem::remove(file);
  // Parsing without exceptions turns any non-JSON output into a discarded value, which the check
  // below reports together with the raw text.
  const auto hrefs = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(hrefs.is_array() && hrefs.size() == std::size(kCases)) << "node answered: " << out;
  // Rows are matched by position, which is why the array must have exactly one entry per table
  // row.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    if (c.node_differs) continue;
    // A null expectation becomes JSON null, which is what the script returns when new URL throws.
    const auto expected = c.expected ? nlohmann::json(c.expected) : nlohmann::json(nullptr);
    EXPECT_EQ(hrefs[i], expected) << "input " << nlohmann::json(std::string(c.input)).dump();
  }
}

#endif

}  // namespace
