/*
 * Checks parse_hub_reply and both serializers against tables of cases. A reply is accepted in two
 * forms. One is an object whose five required members appear in any order among extra members of
 * any JSON kind. The other is a five-string array in field order. The rejection table shows strict
 * JSON grammar, valid UTF-8, string-only required members and nothing after the value. The written
 * table pins compact output in a fixed member order with minimal escaping.
 */
#include "hub_discovery/discovered_hub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelnir::hub_discovery {
namespace {

// Names each case of a table after its `name`.
struct CaseName {
  // Works for any case struct with a `name` member; googletest allows only letters, digits and
  // underscores in such names, so every table keeps to those.
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& case_info) const {
    return case_info.param.name;
  }
};

using namespace std::string_literals;

// Fields in declaration order are url, facility_id, facility_name, hub_id and version, as the
// written case plain confirms by turning kHub into kObject.
const DiscoveredHub kHub{"http://10.0.0.5:8000", "fac-1", "North Clinic", "hub-7", "2.1.0"};
// Exactly what serialize_discovered_hub writes for kHub, so one text serves both as an accepted
// reply and as expected output.
const std::string kObject =
    R"({"url":"http://10.0.0.5:8000","facility_id":"fac-1","facility_name":"North Clinic","hub_id":"hub-7","version":"2.1.0"})";

struct Accepted {
  const char* name;
  std::string payload;
  DiscoveredHub expected;
};

class AcceptedReply : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedReply, YieldsTheRecord) {
  const auto& c = GetParam();
  auto hub = parse_hub_reply(c.payload);
  // ASSERT stops the case on failure, so the dereference below never sees an empty result; the
  // streamed error tells why the reply was refused.
  ASSERT_TRUE(hub.has_value()) << hub.error();
  EXPECT_EQ(*hub, c.expected);
}

// Member names are matched exactly, after their escapes are resolved. A repeated extra name is
// accepted and a name differing only in letter case is just another extra. Empty texts give
// DiscoveredHub{}, so its fields default to empty. An escaped NUL becomes a real NUL byte, hence
// the s literal, and a surrogate pair joins into one four-byte UTF-8 sequence. Strings inside
// extra values skip the surrogate and UTF-8 checks that required texts get.
INSTANTIATE_TEST_SUITE_P(
    Replies, AcceptedReply,
    ::testing::Values(
        Accepted{"declaration_order", kObject, kHub},
        Accepted{
            "reverse_order",
            R"({"version":"2.1.0","hub_id":"hub-7","facility_name":"North Clinic","facility_id":"fac-1","url":"http://10.0.0.5:8000"})",
            kHub},
        Accepted{
            "extra_members_of_any_kind",
            R"({"n":-12.5e+3,"url":"http://10.0.0.5:8000","deep":{"a":[{"b":{"c":{"d":[1,true,null,"x"]}}}]},)"
            R"("facility_id":"fac-1","facility_name":"North Clinic","hub_id":"hub-7","version":"2.1.0","e":{},"f":[]})",
            kHub},
        Accepted{
            "same_extra_member_twice",
            R"({"x":1,"x":2,"url":"http://10.0.0.5:8000","facility_id":"fac-1","facility_name":"North Clinic","hub_id":"hub-7","version":"2.1.0"})",
            kHub},
        Accepted{
            "member_name_in_other_case_is_extra",
            R"({"URL":"ftp://x","url":"http://10.0.0.5:8000","facility_id":"fac-1","facility_name":"North Clinic","hub_id":"hub-7","version":"2.1.0"})",
            kHub},
        Accepted{
            "escaped_member_names",
            R"({"\u0075rl":"http://10.0.0.5:8000","facility_id":"fac-1","facility_name":"North Clinic","hub\u005fid":"hub-7","version":"2.1.0"})",
            kHub},
        Accepted{"array_form", R"(["http://10.0.0.5:8000","fac-1","North Clinic","hub-7","2.1.0"])", kHub},
        Accepted{"white_space_around_everything",
                 " \t\r\n[ \"http://10.0.0.5:8000\" ,\n\"fac-1\",\"North Clinic\" , \"hub-7\",\"2.1.0\" ]\r\n", kHub},
        Accepted{"empty_texts", R"({"url":"","facility_id":"","facility_name":"","hub_id":"","version":""})",
                 DiscoveredHub{}},
        Accepted{
            "escapes_unescaped",
            R"(["http:\/\/h","a\"b\\c","\b\f\n\r\t\u0000","Caf\u00e9 \uD83D\uDE00","\u00E9t\u00e9"])",
            DiscoveredHub{"http://h", "a\"b\\c", "\b\f\n\r\t\0"s, "Caf\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9"}},
        Accepted{"raw_utf8_and_del",
                 "[\"http://h\",\"f\",\"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8F\xA5\x7F\",\"h\",\"v\"]",
                 DiscoveredHub{"http://h", "f", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8F\xA5\x7F", "h", "v"}},
        Accepted{"lax_strings_inside_extra_values",
                 "{\"x\":[\"\\uD800\",\"\xFF\xFE\",{\"\\uDC00\xC0\":0}],"
                 R"("url":"u","facility_id":"f","facility_name":"n","hub_id":"h","version":"v"})",
                 DiscoveredHub{"u", "f", "n", "h", "v"}}),
    CaseName{});

struct Rejected {
  const char* name;
  std::string payload;
};

class RejectedReply : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedReply, IsRefused) {
  auto hub = parse_hub_reply(GetParam().payload);
  // Prints the payload when it is wrongly accepted, since there is no error text to show then.
  EXPECT_FALSE(hub.has_value()) << "accepted: " << GetParam().payload;
}

// The four required members other than version, without braces, so each case closes the object
// itself and appends a version or a broken ending.
const std::string kMembersNoVersion = R"("url":"u","facility_id":"f","facility_name":"n","hub_id":"h")";

// Only space, tab, CR and LF may surround the value. A byte-order mark, a trailing NUL or form
// feed, or a second value is refused. Each required member must be a string present once, even
// when repeats agree, and the array form needs exactly five strings. Bad grammar anywhere, inside
// extra values too, refuses the whole reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, RejectedReply,
    ::testing::Values(
        Rejected{"empty", ""}, Rejected{"white_space_only", " \r\n\t"}, Rejected{"not_json", "KELNIR_HUB hello"},
        Rejected{"bare_string", R"("http://h")"}, Rejected{"number", "42"}, Rejected{"null", "null"},
        Rejected{"byte_order_mark", "\xEF\xBB\xBF" + kObject}, Rejected{"trailing_nul", kObject + "\0"s},
        Rejected{"second_object", kObject + kObject}, Rejected{"trailing_form_feed", kObject + "\f"},
        Rejected{"empty_object", "{}"}, Rejected{"missing_version", "{" + kMembersNoVersion + "}"},
        Rejected{"url_in_capitals_only",
                 R"({"URL":"u","facility_id":"f","facility_name":"n","hub_id":"h","version":"v"})"},
        Rejected{"url_twice_same_value",
                 R"({"url":"u","url":"u","facility_id":"f","facility_name":"n","hub_id":"h","version":"v"})"},
        Rejected{"version_null", "{" + kMembersNoVersion + R"(,"version":null})"},
        Rejected{"version_number", "{" + kMembersNoVersion + R"(,"version":2})"},
        Rejected{"version_true", "{" + kMembersNoVersion + R"(,"version":true})"},
        Rejected{"version_array", "{" + kMembersNoVersion + R"(,"version":["v"]})"},
        Rejected{"trailing_comma_in_object", "{" + kMembersNoVersion + R"(,"version":"v",})"},
        Rejected{"missing_comma_in_object", "{" + kMembersNoVersion + R"( "version":"v"})"},
        Rejected{"missing_colon", "{" + kMembersNoVersion + R"(,"version" "v"})"},
        Rejected{"unquoted_name", "{" + kMembersNoVersion + R"(,version:"v"})"},
        Rejected{"cut_inside_object", "{" + kMembersNoVersion + R"(,"version":"v")"},
        Rejected{"bad_extra_value", "{" + kMembersNoVersion + R"(,"version":"v","x":tru})"},
        Rejected{"extra_number_leading_zero", "{" + kMembersNoVersion + R"(,"version":"v","x":01})"},
        Rejected{"extra_number_bare_point", "{" + kMembersNoVersion + R"(,"version":"v","x":1.})"},
        Rejected{"extra_number_bare_exponent", "{" + kMembersNoVersion + R"(,"version":"v","x":1e})"},
        Rejected{"extra_trailing_comma_in_array", "{" + kMembersNoVersion + R"(,"version":"v","x":[1,]})"},
        Rejected{"extra_unclosed", "{" + kMembersNoVersion + R"(,"version":"v","x":[[[{"a":1}]]})"},
        Rejected{"extra_bad_escape", "{" + kMembersNoVersion + R"(,"version":"v","x":"\q"})"},
        Rejected{"array_empty", "[]"}, Rejected{"array_four", R"(["u","f","n","h"])"},
        Rejected{"array_six", R"(["u","f","n","h","v","x"])"},
        Rejected{"array_trailing_comma", R"(["u","f","n","h","v",])"},
        Rejected{"array_with_number", R"(["u","f",3,"h","v"])"}, Rejected{"array_cut", R"(["u","f","n","h","v")"},
        Rejected{"raw_tab_in_text", "[\"u\",\"f\",\"a\tb\",\"h\",\"v\"]"},
        Rejected{"raw_line_feed_in_name", "{\"u\nrl\":\"u\"}"},
        Rejected{"unknown_escape", R"(["u","f","\x41","h","v"])"},
        Rejected{"short_unicode_escape", R"(["u","f","\u00e","h","v"])"},
        Rejected{"lone_high_surrogate", R"(["u","f","\uD83D","h","v"])"},
        Rejected{"high_surrogate_then_letter", R"(["u","f","\uD83Dx","h","v"])"},
        Rejected{"lone_low_surrogate", R"(["u","f","\uDE00","h","v"])"},
        Rejected{"invalid_utf8", "[\"u\",\"f\",\"\xC3\x28\",\"h\",\"v\"]"},
        Rejected{"overlong_utf8", "[\"u\",\"f\",\"\xC0\xAF\",\"h\",\"v\"]"},
        Rejected{"encoded_surrogate", "[\"u\",\"f\",\"\xED\xA0\x80\",\"h\",\"v\"]"},
        Rejected{"unterminated_string", R"(["u","f","n)"}),
    CaseName{});

// An extra value nested 100,000 arrays deep must be skipped and the members after it still read;
// the test's name expects this without a call per nesting level.
TEST(HubReply, DeeplyNestedExtraValueNeedsNoRecursion) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string payload =
      R"({"x":)" + deep + R"(,"url":"u","facility_id":"f","facility_name":"n","hub_id":"h","version":"v"})";
  auto hub = parse_hub_reply(payload);
  ASSERT_TRUE(hub.has_value()) << hub.error();
  EXPECT_EQ(hub->hub_id, "h");
  // The same 100,000 arrays opened but never closed, ended by a brace, must be refused rather than
  // skipped to the end.
  EXPECT_FALSE(parse_hub_reply(R"({"x":)" + std::string(100000, '[') + "}").has_value());
}

struct Written {
  const char* name;
  DiscoveredHub hub;
  std::string json;
};

class WrittenRecord : public ::testing::TestWithParam<Written> {};

TEST_P(WrittenRecord, IsCompactWithMembersInOrder) {
  // Starting with text checks that serialize_discovered_hub appends to `out` and keeps what was
  // already there.
  std::string out = "prefix";
  serialize_discovered_hub(GetParam().hub, out);
  EXPECT_EQ(out, "prefix" + GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Records, WrittenRecord,
    ::testing::Values(
        Written{"plain", kHub, kObject},
        Written{"empty_texts", DiscoveredHub{},
                R"({"url":"","facility_id":"","facility_name":"","hub_id":"","version":""})"},
        Written{
            "escapes",
            DiscoveredHub{"http://h/a", "\"q\" \\", "\b\f\n\r\t", "\0\x01\x1f"s, "\x7F Caf\xC3\xA9 \xF0\x9F\x98\x80"},
            "{\"url\":\"http://h/a\",\"facility_id\":\"\\\"q\\\" \\\\\",\"facility_name\":\"\\b\\f\\n\\r\\t\","
            "\"hub_id\":\"\\u0000\\u0001\\u001f\",\"version\":\"\x7F Caf\xC3\xA9 \xF0\x9F\x98\x80\"}"}),
    CaseName{});

// Parsing resolves the reply's escapes, so serializing writes the slash and the non-ASCII letter
// raw and re-escapes only the quotes and the newline. The extra member is dropped and members come
// out in the fixed order.
TEST(HubReply, ReplyEscapesDoNotSurviveTheRoundTrip) {
  auto hub = parse_hub_reply(
      R"({"version":"1","hub_id":"h","facility_name":"Say \"hi\"\nCaf\u00e9","facility_id":"f","url":"http:\/\/h","extra":[1]})");
  ASSERT_TRUE(hub.has_value()) << hub.error();
  std::string out;
  serialize_discovered_hub(*hub, out);
  EXPECT_EQ(out,
            "{\"url\":\"http://h\",\"facility_id\":\"f\",\"facility_name\":\"Say \\\"hi\\\"\\nCaf\xC3\xA9\","
            "\"hub_id\":\"h\",\"version\":\"1\"}");
}

TEST(HubList, IsAnArrayInListOrder) {
  EXPECT_EQ(serialize_hub_list({}), "[]");
  // b is listed before a, so the output shows that list order is kept rather than sorted; elements
  // are joined by a comma without blanks, and an empty list gives [].
  const std::vector<DiscoveredHub> hubs{DiscoveredHub{"b", "", "", "2", ""}, DiscoveredHub{"a", "", "", "1", ""}};
  EXPECT_EQ(serialize_hub_list(hubs), R"([{"url":"b","facility_id":"","facility_name":"","hub_id":"2","version":""},)"
                                      R"({"url":"a","facility_id":"","facility_name":"","hub_id":"1","version":""}])");
}

}  // namespace
}  // namespace kelnir::hub_discovery
