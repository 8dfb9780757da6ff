/*
 * Checks StrictJsonReader against the strict JSON grammar. Each row is one whole document, read as
 * skip_white_space, then skip_value, then expect_end. Every row is read once in checked mode and
 * once in syntax-only mode. In this table the two modes disagree only on unpaired surrogate
 * escapes, which checked mode refuses. Refused rows may also pin the exact error text with its
 * line and column. Two further tests show that read_string decodes escapes to UTF-8 only when
 * checked, and that read_u64 takes only plain digits that fit in 64 bits.
 */
#include "shell/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

using namespace std::string_literals;

// Each text is one whole document, read over with `skip_value` then
// `expect_end`, in the checked mode and in the syntax-only mode that readers
// of outside replies use for values they drop.
struct ReadCase {
  // Row label printed with any failure.
  const char* name;
  std::string text;
  // Whether checked mode accepts the text; the next field gives the same answer for the
  // syntax-only mode.
  bool checked_accepts;
  bool syntax_only_accepts;
  // For a refused text: the start of the error, with the fault's place.
  std::string error = {};
};

TEST(StrictJson, ReadsExactlyTheStrictGrammar) {
  // Columns count from 1 and point where reading stopped. For "01", the 0 is a complete value, so
  // column 2 holds the trailing 1. Duplicate member names are accepted, raw bytes such as 0xFF
  // pass through unvalidated, and nesting 100000 deep is accepted when closed and refused when
  // left open.
  const std::vector<ReadCase> cases = {
      {"every kind of value", R"({"a":[1,-2.5e+3,0.5E-1,true,false,null,"s",{},[]],"a":{"b":{}}})", true, true},
      {"the four white-space bytes", " \t\r\n[ 1 ,\n{ \"k\" : 2 } ]\r\n", true, true},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")", true, true},
      {"raw bytes pass through", "\"\xFF\xC0\"", true, true},
      {"lone high surrogate", R"("\uD800")", false, true, "lone leading surrogate in an escape at line 1 column 8"},
      {"lone low surrogate", R"(["x", "\uDC00"])", false, true,
       "lone trailing surrogate in an escape at line 1 column 14"},
      {"high surrogate then a letter", R"("\uD83Dx")", false, true},
      {"surrogate in a member name", R"({"\uDC00":0})", false, true},
      {"unknown escape", R"("\x41")", false, false, "invalid escape at line 1 column 3"},
      {"single-quote escape", R"("\'")", false, false},
      {"short unicode escape", R"("\u12")", false, false, "invalid \\u escape at line 1 column 6"},
      {"raw control byte", "\"a\tb\"", false, false, "control character in a string at line 1 column 3"},
      {"unclosed string", R"("abc)", false, false, "unexpected end of text in a string at line 1 column 5"},
      {"leading zero", "01", false, false, "trailing characters at line 1 column 2"},
      {"bare point", "1.", false, false, "invalid number at line 1 column 3"},
      {"bare exponent", "[1e]", false, false},
      {"plus sign", "+1", false, false, "expected a value at line 1 column 1"},
      {"NaN", "NaN", false, false},
      {"cut literal", "tru", false, false, "expected `true` at line 1 column 1"},
      {"trailing comma in an array", "[1,]", false, false, "expected a value at line 1 column 4"},
      {"trailing comma in an object", R"({"a":1,})", false, false, "expected a string at line 1 column 8"},
      {"missing colon", R"({"a" 1})", false, false, "expected `:` at line 1 column 6"},
      {"unquoted name", "{a:1}", false, false},
      {"wrong closer", "[1}", false, false, "expected `,` at line 1 column 3"},
      {"second value", "{}\n {}", false, false, "trailing characters at line 2 column 2"},
      {"form feed after", "1\f", false, false},
      {"NUL after", "1\0"s, false, false},
      {"empty text", "", false, false, "unexpected end of text at line 1 column 1"},
      {"deeply nested, closed", std::string(100000, '[') + std::string(100000, ']'), true, true},
      {"deeply nested, left open", std::string(100000, '[') + "}", false, false},
  };
  for (const auto& c : cases) {
    for (const auto strings : {JsonStrings::checked, JsonStrings::syntax_only}) {
      const bool checked = strings == JsonStrings::checked;
      StrictJsonReader r(c.text);
      r.skip_white_space();
      // expect_end refuses anything after the value other than the four white-space bytes, which
      // is why a trailing form feed or NUL fails.
      const bool accepted = r.skip_value(strings) && r.expect_end();
      EXPECT_EQ(accepted, checked ? c.checked_accepts : c.syntax_only_accepts)
          << c.name << (checked ? " (checked)" : " (syntax only)") << ": " << r.error();
      // Error texts are pinned only for checked mode; syntax-only refusals are checked for their
      // outcome alone.
      if (!accepted && !c.error.empty() && checked) {
        EXPECT_EQ(r.error(), c.error) << c.name;
      }
    }
  }
}

TEST(StrictJson, StringsDecodeToUtf8OnlyWhenChecked) {
  const std::string text = R"("a\"\/\n\u00e9\uD83D\uDE00")";
  // out starts non-empty to show that read_string replaces its contents rather than appending.
  std::string out = "old";
  StrictJsonReader checked(text);
  ASSERT_TRUE(checked.read_string(out)) << checked.error();
  EXPECT_EQ(out, "a\"/\n\xC3\xA9\xF0\x9F\x98\x80");
  StrictJsonReader syntax_only(text);
  ASSERT_TRUE(syntax_only.read_string(out, JsonStrings::syntax_only)) << syntax_only.error();
  // In syntax-only mode the string is checked but not decoded, and out is left empty.
  EXPECT_EQ(out, "");
}

TEST(StrictJson, UnsignedIntegersArePlainDigitsThatFit) {
  struct U64Case {
    const char* text;
    bool accepted;
    std::uint64_t value;
  };
  // A sign, leading zeros, an exponent or a fraction are all refused even when the value is whole,
  // as is one past UINT64_MAX.
  for (const auto& c : std::vector<U64Case>{{"0", true, 0},
                                            {"18446744073709551615", true, UINT64_MAX},
                                            {"18446744073709551616", false, 0},
                                            {"-1", false, 0},
                                            {"007", false, 0},
                                            {"3e1", false, 0},
                                            {"3.0", false, 0}}) {
    StrictJsonReader r(c.text);
    // Starts at 7, so an accepted "0" proves the value was actually written.
    std::uint64_t value = 7;
    EXPECT_EQ(r.read_u64(value), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace shell
