// Texts the supervisor puts into the window: error page addresses, the login
// watchdog's script, the splash status script and the error-log hint.
#include <gtest/gtest.h>

#include <sstream>

#include "sidecar/error_pages.hpp"
#include "sidecar/readiness.hpp"
#include "sidecar/startup.hpp"
#include "sidecar/text_util.hpp"
#include "test_support.hpp"

namespace kelnir::sidecar {
namespace {

TEST(ErrorPageAddress, EscapesThenPercentEncodesFiveCharacters) {
  struct Case {
    std::string text;
    std::string placed;
  };
  const Case cases[] = {
      {"", ""},
      // The number sign of "&#39;" is encoded too, or it would start a fragment.
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&%2339;"},
      {"50% #1", "50%25 %231"},
      {"%41", "%2541"},
      {"line1\nline2\r\n\tend", "line1%0Aline2%0D%0A%09end"},
      {"äöü €", "äöü €"},
  };
  for (const auto& c : cases) {
    // The expected address comes from the template itself, with its first "{}" replaced; if the
    // template had no "{}", find would return npos and replace would throw.
    std::string expected(NOT_READY_PAGE);
    expected.replace(expected.find("{}"), 2, c.placed);
    EXPECT_EQ(error_page_address(NOT_READY_PAGE, c.text), expected) << c.text;
  }
}

// The template's own colour values already carry "#" as %23, so only the placed status text is
// escaped and encoded; comparing the whole page catches any change to the markup around it.
TEST(ErrorPages, TemplatesAreExact) {
  EXPECT_EQ(
      error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(1))"),
      "data:text/html,<html><body style='font-family:sans-serif;padding:40px;background:%230f172a;color:%23f8fafc'>"
      "<h1>Kelnir stopped unexpectedly</h1><p style='color:%2394a3b8'>The local application server exited after "
      "startup.</p><p style='color:%23ef4444;font-size:12px'>Status: ExitStatus(ExitStatus(1))</p><p "
      "style='color:%2394a3b8;font-size:12px'>Check sidecar-stderr.log for details.</p></body></html>");
  EXPECT_EQ(
      error_page_address(SPAWN_FAILED_PAGE, "x"),
      "data:text/html,<html><body style='font-family:sans-serif;padding:40px;background:%230f172a;color:%23f8fafc'>"
      "<h1>Failed to start Kelnir</h1><p style='color:%2394a3b8'>Could not start the application server.</p><pre "
      "style='color:%23ef4444;font-size:12px;white-space:pre-wrap'>x</pre></body></html>");
}

// Lines of the program's own follow the template's last text, escaped and
// encoded as the page text, and leave the template's text as it is.
TEST(ErrorPages, NotesFollowTheTemplatesText) {
  // error_page_notes only labels the raw path and folder; the escaping happens later inside
  // error_page_address, where "'" becomes &%2339; and "#" becomes %23.
  const auto notes = error_page_notes(std::filesystem::path("/opt/k's #1/node"), std::filesystem::path("/home/a/logs"));
  EXPECT_EQ(notes, (std::vector<std::string>{"Path: /opt/k's #1/node", "Log folder: /home/a/logs"}));
  const std::string plain = error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(1))");
  const std::string noted = error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(1))", notes);
  const std::string_view end = "</body></html>";
  // The notes go just before the closing "</body></html>", one paragraph each, so the expected
  // text is the plain page with that end cut off and put back after them.
  EXPECT_EQ(noted,
            plain.substr(0, plain.size() - end.size()) +
                "<p style='color:%2394a3b8;font-size:12px;word-break:break-all'>Path: /opt/k&%2339;s %231/node</p>"
                "<p style='color:%2394a3b8;font-size:12px;word-break:break-all'>Log folder: /home/a/logs</p>" +
                std::string(end));
  // With both values absent there are no notes, and the next check shows an empty list gives the
  // same address as the two-argument call.
  EXPECT_TRUE(error_page_notes(std::nullopt, std::nullopt).empty());
  EXPECT_EQ(error_page_address(SPAWN_FAILED_PAGE, "x", {}), error_page_address(SPAWN_FAILED_PAGE, "x"));
}

// Backslashes must be doubled before the quote escapes add their own; doing quotes first would
// turn "\'" into "\\'", which is an escaped backslash followed by a bare quote that ends the
// string.
TEST(EscapeJsString, EscapesBackslashFirst) {
  EXPECT_EQ(escape_js_string("a\\b\nc\rd\"e'f"), "a\\\\b\\nc\\rd\\\"e\\'f");
  EXPECT_EQ(escape_js_string("\\'"), "\\\\\\'");
}

TEST(LoginRetryScript, HasTenLinesWithTheirIndentationAndTheEscapedAddress) {
  // The address ends in "1'0", so the reload lines below must show that quote escaped.
  std::string script = login_retry_script("http://127.0.0.1:50872/login?desktop=1&v=1'0");
  std::vector<std::string> lines;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u);
  // getline yields ten lines whether or not a final newline exists, so this separate check forbids
  // one.
  EXPECT_NE(script.back(), '\n');
  // The leading spaces expected on each line; the loop also rejects trailing spaces.
  const std::size_t indent[] = {0, 48, 48, 48, 48, 52, 48, 44, 48, 44};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find_first_not_of(' '), indent[i]) << "line " << i + 1;
    EXPECT_NE(lines[i].back(), ' ') << "line " << i + 1;
  }
  EXPECT_EQ(lines[0], "try {");
  EXPECT_EQ(lines[2].substr(48),
            "const hasLoginForm = bodyText.includes('Username or Email') || "
            "document.querySelector('input[name=\"username\"]');");
  // The reload address is the escaped address plus "&desktop_retry=1", and the same call appears
  // both inside the try block and inside the catch block.
  const std::string reload = "location.replace('http://127.0.0.1:50872/login?desktop=1&v=1\\'0&desktop_retry=1');";
  EXPECT_EQ(lines[5].substr(52), reload);
  EXPECT_EQ(lines[8].substr(48), reload);
  EXPECT_EQ(lines[7].substr(44), "} catch (error) {");
}

TEST(LoginUrl, CarriesPortAndVersion) {
  EXPECT_EQ(login_url(50872, "1.0.37"), "http://127.0.0.1:50872/login?desktop=1&v=1.0.37");
  EXPECT_EQ(login_url(1, "unknown"), "http://127.0.0.1:1/login?desktop=1&v=unknown");
}

TEST(StderrHint, QuotesTheTrimmedEndOfTheLogByCharacters) {
  test::TempDir dir;
  // Without a path the hint names the log by its bare file name.
  EXPECT_EQ(sidecar_stderr_hint(std::nullopt), "Check sidecar-stderr.log for details.");

  auto missing = dir / "missing.log";
  EXPECT_EQ(sidecar_stderr_hint(missing), "Check " + missing.string() + " for details.");

  auto blank = dir / "blank.log";
  test::write_file(blank, " \n\t\r\n\xE3\x80\x80 ");  // ends with an ideographic space
  // Whitespace, including the non-ASCII space at the end, is trimmed away, leaving nothing to
  // quote.
  EXPECT_EQ(sidecar_stderr_hint(blank), "Check " + blank.string() + " for details.");

  auto invalid = dir / "invalid.log";
  // A log that is not valid UTF-8 is not quoted; the hint names the file only.
  test::write_file(invalid, "bad \xFF byte");
  EXPECT_EQ(sidecar_stderr_hint(invalid), "Check " + invalid.string() + " for details.");

  auto folder = dir / "folder.log";  // opens, then fails to read
  std::filesystem::create_directories(folder);
  EXPECT_EQ(sidecar_stderr_hint(folder), "Check " + folder.string() + " for details.");

  // 5000 characters of which many take two bytes: the tail is 2000
  // characters, cut between characters.
  std::string content;
  // 2500 pairs make 5000 characters in 7500 bytes; after the surrounding newlines are trimmed, the
  // last 2000 characters are 1000 pairs, which is 3000 bytes.
  for (int i = 0; i < 2500; ++i) content += "aé";
  auto big = dir / "big.log";
  test::write_file(big, "\n" + content + "\n\n");
  std::string hint = sidecar_stderr_hint(big);
  std::string prefix = "Check " + big.string() + ". Last stderr output:\n";
  ASSERT_EQ(hint.substr(0, prefix.size()), prefix);
  std::string tail = hint.substr(prefix.size());
  // A valid tail shows that the cut fell between characters, not inside the two bytes of "é".
  EXPECT_TRUE(is_valid_utf8(tail));
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "aé";
  EXPECT_EQ(tail, expected);
}

}  // namespace
}  // namespace kelnir::sidecar
