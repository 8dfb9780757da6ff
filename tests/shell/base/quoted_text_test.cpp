// The two quoted forms of a text: the JSON string every file and reply
// writes, and the debugging form of log lines and error causes. They share
// one loop and differ only in control bytes, which is where a slip would be.
// Beside them, the HTML escaper of the pages the program writes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "shell/debug_text.hpp"
#include "shell/html_text.hpp"
#include "shell/json_text.hpp"

namespace shell {
namespace {

struct Case {
  std::string text, json, debug;
};

TEST(QuotedText, EveryByteClassInBothForms) {
  const std::string all_controls = [] {
    std::string s;
    for (int b = 0; b < 0x20; ++b) s += static_cast<char>(b);
    return s;
  }();
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain / text", R"("plain / text")", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\u0000")", R"("\t\r\n\0")"},
      {"\b\f\x1f", R"("\b\f\u001f")", R"("\u{8}\u{c}\u{1f}")"},
      {"\x7f", "\"\x7f\"", R"("\u{7f}")"},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {all_controls,
       R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")",
       R"("\0\u{1}\u{2}\u{3}\u{4}\u{5}\u{6}\u{7}\u{8}\t\n\u{b}\u{c}\r\u{e}\u{f})"
       R"(\u{10}\u{11}\u{12}\u{13}\u{14}\u{15}\u{16}\u{17}\u{18}\u{19}\u{1a}\u{1b}\u{1c}\u{1d}\u{1e}\u{1f}")"},
  };
  for (const auto& c : cases) {
    std::string json = "prefix:";
    append_json_string(json, c.text);
    EXPECT_EQ(json, "prefix:" + c.json);
    // A JSON reader gets the text back byte for byte.
    EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text);
    EXPECT_EQ(debug_quoted(c.text), c.debug);
  }
}

TEST(EscapeHtml, ReplacesTheFiveSpecialCharactersAmpersandFirst) {
  EXPECT_EQ(escape_html(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html("plain ü text"), "plain ü text");
}

}  // namespace
}  // namespace shell
